// X11 pieces GTK does not offer portably. Kept apart: Xlib's macros (Status,
// None, Bool) must not meet the rest of the program.
#pragma once

#include <cstdint>

typedef struct _GdkWindow GdkWindow;

namespace mir {

// The X server's current time for `window`, so that a window brought forward
// after another process asked for it is not refused the focus; 0 (the current
// time) when the window is not an X11 window.
std::uint32_t x11_server_time(GdkWindow* window);

// Whether the X server's input focus is in `window` (a top-level) or below it.
// A key grab (a global hotkey held down, repeating) makes GTK report a focus
// loss while the focus stays where it was. False for a window that is not an
// X11 window.
bool x11_has_input_focus(GdkWindow* window);

}  // namespace mir
