// Watching the CLIPBOARD selection on X11: XFixes tells every change of its
// owner; a picture is read by converting the selection with the change's
// time, "image/png" first, else a bitmap target, INCR transfers included.
// Every wait is bounded; a transfer has a size and a time limit.
#pragma once

#include "platform/clipboard_watch.h"

namespace mir {

// Opens its own X connection; an error text without an X display or XFixes.
Result<std::unique_ptr<ClipboardWatcher>> open_x11_clipboard_watcher();

}  // namespace mir
