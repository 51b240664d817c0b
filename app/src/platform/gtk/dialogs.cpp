// Native dialogs the page asks for (a folder, pictures), moving the
// undecorated window by its page-drawn title bar, and a fresh look at what is
// under the pointer.
#include <memory>

#include "common/json.h"
#include "platform/gtk/runtime_impl.h"

namespace mir {

namespace {

struct Picker {
  std::shared_ptr<PendingReply> pending;
  bool folder;
};

void on_pick_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<Picker> p(static_cast<Picker*>(data));
  GtkFileChooser* c = GTK_FILE_CHOOSER(d);
  if (p->folder) {
    gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(c) : nullptr;
    p->pending->send('1', path ? json_quote(path) : std::string("null"));
    g_free(path);
  } else {
    Json list = Json::array();
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(c);
      for (GSList* f = files; f; f = f->next) list.push_back(static_cast<char*>(f->data));
      g_slist_free_full(files, g_free);
    }
    p->pending->send('1', dump_compact(list));
  }
  g_object_unref(d);
}

}  // namespace

void DesktopRuntime::Impl::start_drag(Window* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w->window, 1, x, y, gtk_get_current_event_time());
}

// WebKit finds the element under the pointer, and its tooltip, only when the
// pointer moves: a motion event where the pointer stands makes it look again,
// so the tooltip of an element that went away is taken down. Nothing while a
// button is held (a drag) or the pointer is outside the view.
void DesktopRuntime::Impl::look_under_pointer(Window* w) {
  GtkWidget* view = GTK_WIDGET(w->view);
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return;
  int x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position(window, pointer, &x, &y, &state);
  constexpr int kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  if ((state & kButtons) != 0) return;
  if (x < 0 || y < 0 || x >= gdk_window_get_width(window) || y >= gdk_window_get_height(window)) return;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  // Freeing the event lets go of its reference to the window too.
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(GDK_MOTION_NOTIFY), gdk_event_free);
  GdkEventMotion& motion = event->motion;
  motion.window = GDK_WINDOW(g_object_ref(window));
  motion.send_event = TRUE;
  motion.time = gtk_get_current_event_time();
  motion.x = x;
  motion.y = y;
  motion.x_root = origin_x + x;
  motion.y_root = origin_y + y;
  motion.state = state;
  gdk_event_set_device(event.get(), pointer);
  gtk_widget_event(view, event.get());
}

namespace {

// Runs before WebKit's own answer: while tooltips are off the query ends here
// with "no tooltip".
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (static_cast<Window*>(data)->tooltips) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

// A tooltip over an open menu hides its entries: the page turns tooltips off
// while it shows one. A tooltip already shown goes at once (the query runs
// again as after a move of the pointer); one still waiting for its delay
// finds nothing to show.
void DesktopRuntime::Impl::show_tooltips(Window* w, bool shown) {
  if (w->tooltips == shown) return;
  w->tooltips = shown;
  if (!shown) gtk_widget_trigger_tooltip_query(GTK_WIDGET(w->view));
}

void DesktopRuntime::Impl::watch_tooltips(Window* w) {
  g_signal_connect(w->view, "query-tooltip", G_CALLBACK(on_query_tooltip), w);
}

void DesktopRuntime::Impl::pick(Window* w, GtkFileChooserAction action, const std::string& title,
                                const std::string& start, const std::string& filter_name,
                                const std::shared_ptr<PendingReply>& pending) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), w->window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (folder && !start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (!folder) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name.c_str());
    for (const char* ext : {"png", "jpg", "jpeg", "webp", "bmp", "gif", "jfif"}) {
      std::string lower = std::string("*.") + ext, upper = lower;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  auto* picker = new Picker{pending, folder};
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace mir
