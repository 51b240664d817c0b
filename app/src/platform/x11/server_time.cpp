/*
 * Asks the X server, through GDK's Xlib display, for its current time and whether the input focus
 * lies within a GDK window; non-X11 windows and builds without X11 get the current-time value or
 * false.
 */
#include "platform/x11/server_time.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace mir {

std::uint32_t x11_server_time(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

bool x11_has_input_focus(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window target = GDK_WINDOW_XID(window);
  gdk_x11_display_error_trap_push(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  bool inside = false;
  // Up from the focus window to the root: a window of ours may hold it.
  for (int depth = 0; focus > PointerRoot && depth < 32; ++depth) {
    if (focus == target) {
      inside = true;
      break;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return inside;
#else
  (void)window;
  return false;
#endif
}

}  // namespace mir
