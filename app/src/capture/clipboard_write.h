// The program's own copies to the clipboard. Each sets the clipboard-ignore
// deadline first, so the watcher does not take the copy as a new shot.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace mir {

class AppHandle;

// The picture of an image file, offered as PNG and as a bitmap. Errors are the
// decoder's or the clipboard's text, without a prefix.
Status copy_image_to_clipboard(AppHandle& app, const std::filesystem::path& path);

// UTF-8 text. Errors begin "ERR:copy|".
Status copy_text_to_clipboard(AppHandle& app, std::string_view text);

}  // namespace mir
