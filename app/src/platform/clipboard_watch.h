// Watching and reading the desktop's clipboard for pictures. Implemented on
// X11 in platform/x11 (CLIPBOARD only; PRIMARY is ignored); faked in tests.
// One thread owns a watcher and makes every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace mir {

// One change of the clipboard's owner.
struct ClipboardChange {
  std::uint32_t time = 0;  // the server's time of the change
  bool own = false;        // the new owner is this program's own clipboard owner
};

enum class PictureFormat { Png, Bmp };

// One read attempt. `Failed` (the owner did not answer in time, refused, or
// sent too much) may succeed when tried again; `NoPicture` will not.
struct ClipboardRead {
  enum class Kind { Picture, NoPicture, Failed } kind = Kind::Failed;
  PictureFormat format = PictureFormat::Png;
  std::string bytes;  // Picture: the file or bitmap bytes as the owner sent them
  std::string error;  // Failed: why
};

class ClipboardWatcher {
 public:
  virtual ~ClipboardWatcher() = default;
  // Waits for the next change; none when the connection to the desktop is gone.
  virtual std::optional<ClipboardChange> next_change() = 0;
  // Asks the owner of `change` for a picture: "image/png" first, else a bitmap.
  virtual ClipboardRead read_picture(const ClipboardChange& change) = 0;
};

// Opens a watcher; an error text when the desktop offers no clipboard to watch.
using OpenClipboardWatcher = std::function<Result<std::unique_ptr<ClipboardWatcher>>()>;

}  // namespace mir
