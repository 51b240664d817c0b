#include "platform/gtk/launcher.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace mir {

namespace {

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Status GioLauncher::open_uri(std::string_view uri) {
  GError* error = nullptr;
  std::string text(uri);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    return err(take_error(error));
  }
  return {};
}

Status GioLauncher::reveal(std::string_view path) {
  std::string file(path);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) return err(take_error(error));

  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (result) {
      shown = true;
      g_variant_unref(result);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  if (shown) return {};

  // No file manager answers: open the folder that holds the file.
  std::filesystem::path parent = std::filesystem::path(file).parent_path();
  gchar* folder = g_filename_to_uri(parent.c_str(), nullptr, &error);
  if (!folder) return err(take_error(error));
  Status st = open_uri(folder);
  g_free(folder);
  return st;
}

}  // namespace mir
