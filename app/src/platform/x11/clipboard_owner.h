// The program's clipboard owner on X11: its own connection, window and thread.
// A write takes the CLIPBOARD selection with a real server time and returns
// once the server confirms the window as its owner; the thread then serves
// the owner's requests: TARGETS, TIMESTAMP, "image/png", "image/bmp" (built
// when first asked for) or the UTF-8 text targets, large answers by INCR.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clipboard_writer.h"

namespace mir {

// Never fails: without an X display every write answers the reason.
std::shared_ptr<ClipboardWriter> open_x11_clipboard_owner();

// The owner's window (0 before it exists): clipboard changes to it are the
// program's own.
std::uint32_t x11_own_clipboard_window();

}  // namespace mir
