#include "platform/x11/server_time.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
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

}  // namespace mir
