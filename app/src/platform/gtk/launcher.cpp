/*
 * Opens URIs with the desktop's default program through GIO and shows files in the file manager
 * over D-Bus. open_uri looks up the handler first, so a missing program gives NoProgram, while a
 * launch error gives Unsupported or Failed with the program's id or name in front. reveal turns
 * the path into a file URI and asks FileManager1 to show it. If there is no session bus or that
 * call fails, it opens the parent folder through open_uri and puts both errors in the reason.
 * Owned and GText free their GObject or g_free memory when they go out of scope.
 */
#include "platform/gtk/launcher.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

namespace mir {

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Frees the error and returns its message; a null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The program the desktop would start for `uri`, looked up as
// g_app_info_launch_default_for_uri does (the scheme's handler, else the
// file type's), so that "none is set" can be told from "it did not start".
Owned<GAppInfo> handler_for(const char* uri, GError** error) {
  GText scheme(g_uri_parse_scheme(uri));
  if (scheme && *scheme) {
    if (GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.get())) return Owned<GAppInfo>(app);
  }
  Owned<GFile> file(g_file_new_for_uri(uri));
  // With no handler for the file type, this is null and `error` is set for the caller.
  return Owned<GAppInfo>(g_file_query_default_handler(file.get(), nullptr, error));
}

}  // namespace

LaunchResult GioLauncher::open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  Owned<GAppInfo> app = handler_for(text.c_str(), &error);
  if (!app) return LaunchFailure{LaunchFailure::Why::NoProgram, take_error(error)};

  // A one-element list on the stack, so nothing needs freeing; the cast is there only because
  // GList data is not const.
  GList one{const_cast<gchar*>(text.c_str()), nullptr, nullptr};
  if (g_app_info_launch_uris(app.get(), &one, nullptr, &error)) return std::nullopt;
  // Read before take_error frees the error.
  const bool unsupported = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
  const char* id = g_app_info_get_id(app.get());
  std::string reason = std::string(id ? id : g_app_info_get_name(app.get())) + ": " + take_error(error);
  return LaunchFailure{unsupported ? LaunchFailure::Why::Unsupported : LaunchFailure::Why::Failed,
                       std::move(reason)};
}

LaunchResult GioLauncher::reveal(std::string_view path) {
  const std::string file(path);
  GError* error = nullptr;
  GText uri(g_filename_to_uri(file.c_str(), nullptr, &error));
  if (!uri) return LaunchFailure{LaunchFailure::Why::Failed, take_error(error)};

  if (Owned<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)}) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.get());
    // Waits at most 3000 ms; a missing or slow file manager ends here with `error` set.
    GVariant* result = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (result) {
      g_variant_unref(result);
      return std::nullopt;
    }
  }
  // Holds the bus error or the ShowItems error, whichever came first.
  const std::string no_manager = take_error(error);

  // No file manager answers: open the folder that holds the file.
  std::filesystem::path parent = std::filesystem::path(file).parent_path();
  GText folder(g_filename_to_uri(parent.c_str(), nullptr, &error));
  if (!folder) return LaunchFailure{LaunchFailure::Why::Failed, take_error(error)};
  LaunchResult opened = open_uri(folder.get());
  // A failed fallback reads "org.freedesktop.FileManager1: <bus or call error>; <open_uri
  // reason>".
  if (opened) opened->reason = "org.freedesktop.FileManager1: " + no_manager + "; " + opened->reason;
  return opened;
}

}  // namespace mir
