// The program's own copies to the clipboard. Each sets the clipboard-ignore
// deadline first, so the watcher does not take the copy as a new shot.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace mir {

class AppHandle;
class ClipboardWriter;

// The desktop's clipboard owner, set once at start; without one every copy
// fails with the clipboard's error text.
void install_clipboard_writer(std::shared_ptr<ClipboardWriter> writer);

// The picture of an image file, offered as PNG and as a bitmap. The decoder is
// chosen by the file's content (by its extension when the content is no known
// format). Errors are the decoder's or the clipboard's text, without a prefix.
Status copy_image_to_clipboard(AppHandle& app, const std::filesystem::path& path);

// UTF-8 text. Errors begin "ERR:copy|".
Status copy_text_to_clipboard(AppHandle& app, std::string_view text);

}  // namespace mir
