// Windows by label: creation from a WindowSpec, showing, hiding, focus, size and
// position, and the signals that keep a window's state and close rule.
#include <algorithm>
#include <cmath>

#include "common/json.h"
#include "platform/gtk/runtime_impl.h"
#include "platform/x11/server_time.h"

namespace mir {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      // A dropped file or a link must never replace the page.
      if (uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_ignore(decision);  // no downloads
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // No window is ever destroyed by a close request: "main" follows its close
  // rule once the setup step has set it; every other window (the quick
  // window) is hidden.
  if (w->on_close) {
    w->on_close();
  } else {
    gtk_widget_hide(GTK_WIDGET(w->window));
  }
  return TRUE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event->width != w->last_width || event->height != w->last_height) {
    w->last_width = event->width;
    w->last_height = event->height;
    Json size{{"width", event->width}, {"height", event->height}};
    (void)w->owner->emit_to(w->label, "mirelanta:resized", dump_compact(size));
  }
  return FALSE;
}

// A window that hides when the user turns elsewhere. Checked a moment later,
// and against the server's input focus: a key grab (the global hotkey pressed
// or held while the window is in front) reads as a focus loss to GTK although
// the focus stays. A check still pending when the window gets the focus back
// or is hidden or shown again is dropped: it belongs to the showing before,
// and a window just shown has no focus yet until the window manager, maybe
// busy, has mapped and focused it.
void drop_hide_check(Window* w) {
  if (w->hide_check) g_source_remove(w->hide_check);
  w->hide_check = 0;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  drop_hide_check(w);
  w->hide_check = g_timeout_add(
      150,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->hide_check = 0;
        GtkWidget* widget = GTK_WIDGET(w->window);
        if (gtk_widget_get_visible(widget) && !gtk_window_is_active(w->window) &&
            !x11_has_input_focus(gtk_widget_get_window(widget))) {
          gtk_widget_hide(widget);
        }
        return G_SOURCE_REMOVE;
      },
      w);
  return FALSE;
}

gboolean on_focus_back(GtkWidget*, GdkEvent*, gpointer data) {
  drop_hide_check(static_cast<Window*>(data));
  return FALSE;
}

Status no_window(std::string_view label) { return err("no window " + std::string(label)); }

// GDK's coordinates are physical pixels divided by the (integer) scale factor.
int display_scale(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
}

}  // namespace

Window* DesktopRuntime::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

// Mapped as an override-redirect window beyond the root window's top left
// corner: no window manager places, lists or focuses it, nothing of it reaches
// the screen, and WebKit, which sees a mapped view, lays out and draws the page.
void DesktopRuntime::Impl::draw_out_of_sight(Window* w) {
  GtkWidget* widget = GTK_WIDGET(w->window);
  gtk_widget_realize(widget);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return;
  gtk_window_get_position(w->window, &w->home_x, &w->home_y);
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  gdk_window_set_override_redirect(gw, TRUE);
  gtk_window_move(w->window, -2 * std::max(width, 1), -2 * std::max(height, 1));
  w->out_of_sight = true;
  gtk_widget_show(widget);
}

void DesktopRuntime::Impl::end_out_of_sight(Window* w) {
  // A window shown, hidden or moved before its turn is drawn by its showing.
  w->drawn_after.clear();
  if (!w->out_of_sight) return;
  w->out_of_sight = false;
  GtkWidget* widget = GTK_WIDGET(w->window);
  gtk_widget_hide(widget);
  // Unmapped, the window is an ordinary one again for its next showing.
  gdk_window_set_override_redirect(gtk_widget_get_window(widget), FALSE);
  gtk_window_move(w->window, w->home_x, w->home_y);
}

void DesktopRuntime::Impl::page_drawn(Window* w) {
  w->page_drawn = true;
  end_out_of_sight(w);
  for (auto& [label, other] : windows) {
    if (other.get() == w || other->drawn_after != w->label) continue;
    other->drawn_after.clear();
    draw_out_of_sight(other.get());
  }
}

// Every operation on a window but a query ends its drawing out of sight first.
Window* DesktopRuntime::Impl::in_sight(std::string_view label) {
  Window* w = find(label);
  if (w) end_out_of_sight(w);
  return w;
}

Status DesktopRuntime::Impl::create_window(const WindowSpec& spec) {
  auto w = make_window(spec);
  if (!w) return std::move(w).take_error();
  return {};
}

Status DesktopRuntime::Impl::show_window(std::string_view label) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  drop_hide_check(w);
  gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

Status DesktopRuntime::Impl::hide_window(std::string_view label) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  drop_hide_check(w);
  gtk_widget_hide(GTK_WIDGET(w->window));
  return {};
}

Status DesktopRuntime::Impl::unminimize_window(std::string_view label) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(w->window);
  return {};
}

Status DesktopRuntime::Impl::focus_window(std::string_view label) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  guint32 time = x11_server_time(gtk_widget_get_window(GTK_WIDGET(w->window)));
  gtk_window_present_with_time(w->window, time);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

bool DesktopRuntime::Impl::is_window_visible(std::string_view label) {
  Window* w = find(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w->window)) && !w->out_of_sight;
}

bool DesktopRuntime::Impl::is_window_minimized(std::string_view label) {
  Window* w = find(label);
  return w && w->minimized;
}

Status DesktopRuntime::Impl::set_window_size(std::string_view label, double width, double height) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  gtk_window_resize(w->window, static_cast<int>(std::lround(width)),
                    static_cast<int>(std::lround(height)));
  return {};
}

GdkMonitor* DesktopRuntime::Impl::monitor_of(Window* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkMonitor* m = nullptr;
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window))) {
    m = gdk_display_get_monitor_at_window(display, gw);
  }
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

Status DesktopRuntime::Impl::center_window(std::string_view label) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  GdkMonitor* m = monitor_of(w);
  if (!m) return err("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_move(w->window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
  return {};
}

std::optional<MonitorInfo> DesktopRuntime::Impl::window_monitor(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  GdkMonitor* m = monitor_of(w);
  if (!m) return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  double scale = gdk_monitor_get_scale_factor(m);
  return MonitorInfo{g.width * scale, g.height * scale, scale};
}

Status DesktopRuntime::Impl::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  Window* w = in_sight(label);
  if (!w) return no_window(label);
  const int scale = display_scale(gtk_widget_get_display(GTK_WIDGET(w->window)));
  gtk_window_move(w->window, x / scale, y / scale);
  return {};
}

std::optional<std::pair<double, double>> DesktopRuntime::Impl::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = display_scale(display);
  return std::make_pair(double(x) * scale, double(y) * scale);
}

std::optional<WorkArea> DesktopRuntime::Impl::monitor_at(std::int32_t x, std::int32_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  const int scale = display_scale(display);
  const int gx = x / scale, gy = y / scale;
  // GDK answers the nearest monitor; a point on none has none.
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, gx, gy);
  if (!m) return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  if (gx < g.x || gy < g.y || gx >= g.x + g.width || gy >= g.y + g.height) return std::nullopt;
  GdkRectangle a;
  gdk_monitor_get_workarea(m, &a);
  const double s = std::max(1, gdk_monitor_get_scale_factor(m));
  return WorkArea{a.x * s, a.y * s, a.width * s, a.height * s, s};
}

void DesktopRuntime::Impl::on_close_request(std::string_view label, std::function<void()> handler) {
  if (Window* w = find(label)) w->on_close = std::move(handler);
}

Result<Window*> DesktopRuntime::Impl::make_window(const WindowSpec& spec) {
  if (find(spec.label)) return err("a window labelled " + spec.label + " exists");
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->owner = this;

  w->content = webkit_user_content_manager_new();
  install_bridge(w.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_mode);
  // Every later window's page runs in the first window's web process: a
  // process of its own would hold a second copy of the engine and the page's
  // code (~180 MB). The related view brings the first view's context.
  w->view = first_view ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view,
                                                      "user-content-manager", w->content,
                                                      "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                      "user-content-manager", w->content,
                                                      "settings", settings, nullptr));
  if (!first_view) first_view = w->view;
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  watch_tooltips(w.get());

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, spec.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(std::lround(spec.width)),
                              static_cast<int>(std::lround(spec.height)));
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(spec.min_width));
    hints.min_height = static_cast<int>(std::lround(spec.min_height));
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, spec.decorations);
  gtk_window_set_resizable(w->window, spec.resizable);
  gtk_window_set_keep_above(w->window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w->window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(w->window, spec.focus);
  if (spec.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_state), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
  if (spec.hide_on_focus_out) {
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_back), w.get());
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_focus_back), w.get());
  }

  std::string url = std::string(kPageOrigin) + spec.url;
  webkit_web_view_load_uri(w->view, url.c_str());
  if (spec.visible) {
    gtk_widget_show(GTK_WIDGET(w->window));
  } else if (spec.drawn_while_hidden) {
    const Window* first = spec.drawn_after.empty() ? nullptr : find(spec.drawn_after);
    if (first && !first->page_drawn) w->drawn_after = spec.drawn_after;
    else draw_out_of_sight(w.get());
  }

  Window* raw = w.get();
  windows.emplace(spec.label, std::move(w));
  return raw;
}

}  // namespace mir
