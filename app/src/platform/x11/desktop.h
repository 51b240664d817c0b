// The desktop's windows and keyboard for pasting on X11: the window in front
// (EWMH _NET_ACTIVE_WINDOW, else the input focus's top-level window), its
// process (_NET_WM_PID) and title, bringing it forward (EWMH activation with a
// real server time, else the input focus), held modifiers and XTest key input.
// One connection of its own; calls from any thread take turns.
#pragma once

#include <memory>

#include "platform/foreground.h"
#include "platform/keys.h"

namespace mir {


struct X11DesktopFacilities {
  std::shared_ptr<ForegroundWindows> windows;
  std::shared_ptr<KeyInput> keys;
};

// None of the two without an X display or the XTest extension (keys only).
X11DesktopFacilities open_x11_desktop();

}  // namespace mir
