#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "common/files.h"

namespace mir {
namespace {

class GtkTrayIcon;

// An indicator whose stand-in, where no host for status items runs, is a
// status icon that reports its clicks instead of opening the menu on each.
struct MirIndicator {
  AppIndicator parent;
  GtkTrayIcon* owner;
};
struct MirIndicatorClass {
  AppIndicatorClass parent_class;
};

GtkTrayIcon* g_constructing = nullptr;  // main thread only
GtkTrayIcon* g_waiting = nullptr;       // made, not yet registered with a host

// Whether the session's watcher of status items has a host that shows them.
// Without a watcher the item falls back to a status icon, asked on its own.
bool status_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

GtkStatusIcon* mir_indicator_fallback(AppIndicator* indicator);
void mir_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon);

G_DEFINE_TYPE(MirIndicator, mir_indicator, APP_INDICATOR_TYPE)

void mir_indicator_class_init(MirIndicatorClass* klass) {
  AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
  base->fallback = mir_indicator_fallback;
  base->unfallback = mir_indicator_unfallback;
}

void mir_indicator_init(MirIndicator* self) { self->owner = g_constructing; }

struct Entry {
  GtkMenuItem* item = nullptr;
  bool check = false;
  bool checked = false;
  std::string id;
  GtkTrayIcon* owner = nullptr;
};

class GtkTrayIcon : public TrayIcon {
 public:
  GtkTrayIcon(TrayHandlers handlers, std::string tooltip)
      : handlers_(std::move(handlers)), tooltip_(std::move(tooltip)) {}

  ~GtkTrayIcon() override {
    if (g_waiting == this) g_waiting = nullptr;
    if (remake_source_) g_source_remove(remake_source_);
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
    if (pixbuf_) g_object_unref(pixbuf_);
  }

  Status build(const std::string& app_id, const TraySpec& spec) {
    // Held here too: a status item that is made again takes the same menu.
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    for (const TrayMenuEntry& e : spec.menu) {
      GtkWidget* w = nullptr;
      switch (e.kind) {
        case TrayMenuEntry::Kind::Separator:
          w = gtk_separator_menu_item_new();
          break;
        case TrayMenuEntry::Kind::Check:
          w = gtk_check_menu_item_new_with_label(e.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.checked);
          break;
        case TrayMenuEntry::Kind::Item:
          w = gtk_menu_item_new_with_label(e.text.c_str());
          break;
      }
      if (!w) return err("menu item " + e.id + " could not be made");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
      gtk_widget_show(w);
      if (e.kind == TrayMenuEntry::Kind::Separator) continue;
      auto entry = std::make_unique<Entry>();
      entry->item = GTK_MENU_ITEM(w);
      entry->check = e.kind == TrayMenuEntry::Kind::Check;
      entry->checked = e.checked;
      entry->id = e.id;
      entry->owner = this;
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), entry.get());
      entries_[e.id] = std::move(entry);
    }

    GList* icons = gtk_window_get_default_icon_list();
    if (icons) pixbuf_ = GDK_PIXBUF(g_object_ref(icons->data));
    g_list_free(icons);
    std::string theme_dir, icon_name;
    if (pixbuf_) {
      // The host reads the image by name from a folder of its own.
      // Written through a temporary name, never through a link or into a FIFO
      // planted under the icon's name.
      gchar* dir = g_build_filename(g_get_user_runtime_dir(), app_id.c_str(), "icons", nullptr);
      const std::filesystem::path file = std::filesystem::path(dir) / "mirelanta-tray.png";
      gchar* png = nullptr;
      gsize png_size = 0;
      if (g_mkdir_with_parents(dir, 0700) == 0 &&
          gdk_pixbuf_save_to_buffer(pixbuf_, &png, &png_size, "png", nullptr, nullptr) &&
          write_file_via(std::filesystem::path(file).replace_extension("png.tmp"), file,
                         std::string_view(png, png_size), kUserFileMode)) {
        theme_dir = dir;
        icon_name = "mirelanta-tray";
      }
      g_free(png);
      g_free(dir);
    }

    app_id_ = app_id;
    icon_name_ = icon_name;
    theme_dir_ = theme_dir;
    return make_indicator();
  }

  Status set_text(std::string_view id, std::string_view text) override {
    Entry* e = find(id);
    if (!e) return err("no menu item " + std::string(id));
    gtk_menu_item_set_label(e->item, std::string(text).c_str());
    return {};
  }

  Status set_checked(std::string_view id, bool checked) override {
    Entry* e = find(id);
    if (!e || !e->check) return err("no check item " + std::string(id));
    e->checked = checked;
    show_mark(*e);
    return {};
  }

  Status set_tooltip(std::string_view text) override {
    tooltip_ = std::string(text);
    app_indicator_set_title(indicator_, tooltip_.c_str());
    if (status_icon_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return {};
  }

  bool shown() override {
    if (status_icon_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      return gtk_status_icon_is_embedded(status_icon_);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return status_host_registered();
  }

  GtkStatusIcon* make_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = pixbuf_ ? gtk_status_icon_new_from_pixbuf(pixbuf_) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
    gtk_status_icon_set_visible(status_icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_popup), this);
    return status_icon_;
  }

  void drop_status_icon(GtkStatusIcon* icon) {
    if (icon == status_icon_) status_icon_ = nullptr;
    g_object_unref(icon);
  }

 private:
  // The status-item library watches for the tray host and asks for its own
  // session-bus connection at the same time; when the host's name is seen
  // first (a busy machine at login), it makes the host's proxy without a
  // connection, GLib refuses with a warning, and the item never registers.
  // That warning is the only sign, so it is caught and the item made again.
  static void on_gio_log(const gchar* domain, GLogLevelFlags level, const gchar* message,
                         gpointer) {
    if (g_main_context_is_owner(g_main_context_default()) && g_waiting && message &&
        std::strstr(message, "g_dbus_proxy_new") &&
        std::strstr(message, "G_IS_DBUS_CONNECTION") && !g_waiting->remake_source_ &&
        g_waiting->remakes_ < 3) {
      g_waiting->remake_source_ = g_idle_add(remake, g_waiting);
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  static gboolean remake(gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    self->remake_source_ = 0;
    ++self->remakes_;
    g_message("the status item missed the tray host; making it again");
    // The failed item keeps a reference to itself, so it is taken down here
    // to free its place on the bus for the new one.
    g_object_run_dispose(G_OBJECT(self->indicator_));
    g_object_unref(self->indicator_);
    self->indicator_ = nullptr;
    if (!self->make_indicator()) g_warning("the status item could not be made again");
    return G_SOURCE_REMOVE;
  }

  static void on_connection(AppIndicator*, gboolean connected, gpointer data) {
    if (connected && g_waiting == data) g_waiting = nullptr;
  }

  Status make_indicator() {
    static const guint log_handler = g_log_set_handler(
        "GLib-GIO", G_LOG_LEVEL_CRITICAL, on_gio_log, nullptr);
    (void)log_handler;
    g_waiting = this;
    g_constructing = this;
    indicator_ = APP_INDICATOR(g_object_new(mir_indicator_get_type(), "id", app_id_.c_str(),
                                            "category", "ApplicationStatus", "icon-name",
                                            icon_name_.c_str(), "icon-theme-path",
                                            theme_dir_.empty() ? nullptr : theme_dir_.c_str(),
                                            nullptr));
    g_constructing = nullptr;
    if (!indicator_) {
      g_waiting = nullptr;
      return err("the status item could not be made");
    }
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection), this);
    app_indicator_set_title(indicator_, tooltip_.c_str());
    app_indicator_set_menu(indicator_, menu_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Entry* find(std::string_view id) {
    auto it = entries_.find(std::string(id));
    return it == entries_.end() ? nullptr : it->second.get();
  }

  // Setting the mark activates the item; that must not count as a choice.
  static void show_mark(Entry& e) {
    g_signal_handlers_block_by_func(e.item, reinterpret_cast<gpointer>(on_activate), &e);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e.item), e.checked);
    g_signal_handlers_unblock_by_func(e.item, reinterpret_cast<gpointer>(on_activate), &e);
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    // GTK has already flipped the mark; only the program sets it.
    if (e->check) show_mark(*e);
    if (e->owner->handlers_.on_menu) e->owner->handlers_.on_menu(e->id);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    TrayIconEvent e;
    e.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                               : TrayIconEvent::Kind::Click;
    e.button = event->button == 1   ? TrayIconEvent::Button::Left
               : event->button == 2 ? TrayIconEvent::Button::Middle
               : event->button == 3 ? TrayIconEvent::Button::Right
                                    : TrayIconEvent::Button::None;
    e.up = event->type == GDK_BUTTON_RELEASE;
    if (event->type == GDK_3BUTTON_PRESS) return FALSE;
    if (self->handlers_.on_icon) self->handlers_.on_icon(e);
    return FALSE;  // the right button still opens the menu
  }

  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(self->menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  TrayHandlers handlers_;
  std::string tooltip_;
  std::string app_id_, icon_name_, theme_dir_;
  GtkMenu* menu_ = nullptr;
  guint remake_source_ = 0;
  int remakes_ = 0;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

GtkStatusIcon* mir_indicator_fallback(AppIndicator* indicator) {
  GtkTrayIcon* owner = reinterpret_cast<MirIndicator*>(indicator)->owner;
  return owner ? owner->make_status_icon() : nullptr;
}

void mir_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  GtkTrayIcon* owner = reinterpret_cast<MirIndicator*>(indicator)->owner;
  if (owner) {
    owner->drop_status_icon(icon);
  } else if (icon) {
    g_object_unref(icon);
  }
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> GtkTray::create_icon(const TraySpec& spec,
                                                       TrayHandlers handlers) {
  auto icon = std::make_unique<GtkTrayIcon>(std::move(handlers), spec.tooltip);
  if (auto st = icon->build(app_id_, spec); !st) return std::move(st).take_error();
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace mir
