// The user's folders that the import looks in, from the XDG user directories
// (user-dirs.dirs; names may be localised). A folder set to the home folder
// itself is switched off by that convention and counts as missing; one that is
// not set takes its usual name under the home folder. Pictures follows the
// library's rule (`pictures_folder`), so the two never disagree.
#pragma once

#include <filesystem>
#include <optional>

namespace mir {

struct KnownFolders {
  std::optional<std::filesystem::path> pictures;
  std::optional<std::filesystem::path> profile;  // the home folder
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> downloads;
};

// From $HOME, $XDG_CONFIG_HOME/user-dirs.dirs; nothing is checked on disk.
KnownFolders known_folders();

}  // namespace mir
