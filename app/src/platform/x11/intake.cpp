/*
 * Assembles the X11 intake pieces, each on its own connection: the clipboard watcher is passed on
 * as its opening function, while the owner, hotkeys, windows and keys are opened now.
 */
#include "platform/x11/intake.h"

#include "platform/x11/clipboard_owner.h"
#include "platform/x11/clipboard_watch.h"
#include "platform/x11/desktop.h"
#include "platform/x11/hotkeys.h"

namespace mir {

X11Intake open_x11_intake(std::function<void(std::function<void()>)> post_to_main) {
  X11Intake out;
  out.open_clipboard_watcher = open_x11_clipboard_watcher;
  out.clipboard_writer = open_x11_clipboard_owner();
  out.hotkeys = open_x11_hotkeys(std::move(post_to_main));
  auto desktop = open_x11_desktop();
  out.windows = std::move(desktop.windows);
  out.keys = std::move(desktop.keys);
  return out;
}

}  // namespace mir
