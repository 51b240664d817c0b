// Everything intake and paste need of an X11 desktop, each on its own
// connection. Without an X display (Wayland without XWayland) the watcher
// cannot be opened, the hotkeys and the clipboard owner answer the reason,
// and there are no windows to paste into.
#pragma once

#include <functional>
#include <memory>

#include "platform/clipboard_watch.h"
#include "platform/clipboard_writer.h"
#include "platform/foreground.h"
#include "platform/hotkeys.h"
#include "platform/keys.h"

namespace mir {

struct X11Intake {
  OpenClipboardWatcher open_clipboard_watcher;
  std::shared_ptr<ClipboardWriter> clipboard_writer;
  std::shared_ptr<Hotkeys> hotkeys;
  std::shared_ptr<ForegroundWindows> windows;
  std::shared_ptr<KeyInput> keys;
};

// `post_to_main` runs a function on the main thread (hotkey presses).
X11Intake open_x11_intake(std::function<void(std::function<void()>)> post_to_main);

}  // namespace mir
