/*
 * Sends a file to the desktop trash through GIO and returns GIO's message as the error.
 */
#include "platform/gtk/trash.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace mir {

Status GioTrash::trash(const std::filesystem::path& file) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> f(g_file_new_for_path(file.c_str()), g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(f.get(), nullptr, &error)) return {};
  // A failure that leaves no GError still returns an error, with a fixed text.
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return err(std::move(text));
}

}  // namespace mir
