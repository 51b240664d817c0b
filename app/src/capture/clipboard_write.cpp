#include "capture/clipboard_write.h"

namespace mir {

// Until the desktop's clipboard owner exists, every copy fails honestly.
Status copy_image_to_clipboard(AppHandle&, const std::filesystem::path&) {
  return err("the clipboard is not available");
}

Status copy_text_to_clipboard(AppHandle&, std::string_view) {
  return err("ERR:copy|the clipboard is not available");
}

}  // namespace mir
