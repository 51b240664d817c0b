// The baseline of the quick panel's opening in bench/load_bench.sh: a bare GTK
// window of the panel's size, hidden, shown by a hotkey grabbed on the root
// window (Ctrl+Alt+B) the way the program grabs its own, and hidden by the
// next press. Prints "ready" once the key is grabbed and "drawn <unix ms>" at
// the first draw after each showing; runs until it is stopped.
//
//   bare_quick
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

namespace {

GtkWidget* g_window = nullptr;
bool g_waiting_draw = false;
KeyCode g_key = 0;

long long unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
  if (g_waiting_draw) {
    g_waiting_draw = false;
    std::printf("drawn %lld\n", unix_ms());
    std::fflush(stdout);
  }
  return FALSE;
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress || e->xkey.keycode != g_key) return GDK_FILTER_CONTINUE;
  if (gtk_widget_get_visible(g_window)) {
    gtk_widget_hide(g_window);
  } else {
    g_waiting_draw = true;
    gtk_widget_show(g_window);
    gtk_window_present(GTK_WINDOW(g_window));
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "bare quick");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 760, 384);
  GtkWidget* label = gtk_label_new("Hello");
  gtk_container_add(GTK_CONTAINER(g_window), label);
  gtk_widget_show(label);
  g_signal_connect(g_window, "draw", G_CALLBACK(on_draw), nullptr);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root = DefaultRootWindow(display);
  g_key = XKeysymToKeycode(display, XK_b);
  for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, g_key, ControlMask | Mod1Mask | locks, root, True, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);

  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
