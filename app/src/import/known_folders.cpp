/*
 * Builds KnownFolders: the home folder as profile when known, Pictures from pictures_folder, and
 * Desktop and Downloads from their XDG entries through user_folder.
 */
#include "import/known_folders.h"

#include "common/data_home.h"
#include "library/paths.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> user_folder(const fs::path& home, std::string_view xdg_name,
                                    std::string_view default_name) {
  fs::path dir = xdg_user_dir(xdg_name);
  // An unset entry falls back to the usual name under home, or to none without a home.
  if (dir.empty()) {
    if (home.empty()) return std::nullopt;
    return home / default_name;
  }
  if (is_home_folder(dir, home)) return std::nullopt;
  return dir;
}

}  // namespace

KnownFolders known_folders() {
  fs::path home = home_dir();
  KnownFolders k;
  if (!home.empty()) k.profile = home;
  k.pictures = pictures_folder();
  k.desktop = user_folder(home, "DESKTOP", "Desktop");
  k.downloads = user_folder(home, "DOWNLOAD", "Downloads");
  return k;
}

}  // namespace mir
