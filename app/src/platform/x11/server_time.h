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

}  // namespace mir
