// The data home: the per-user folder both programs meet in (logs, the browser
// inbox, the heartbeat). Resolved anew on every call; never cached.
//
//   MIRELANTA_HOME (set and non-empty)   exactly as given
//   $XDG_DATA_HOME/Mirelanta             else ~/.local/share/Mirelanta
//   $XDG_RUNTIME_DIR/Mirelanta           when no home folder is known
//   /tmp/Mirelanta-<uid>                 last resort
//
// The two fallbacks live in shared places, so they are created 0700 and must be a
// real folder owned by this user; `data_home_dir` refuses to hand out one that is not.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace mir {

// Where the data home is, without creating anything.
std::filesystem::path data_home_dir();

// The data home, created when missing (0700). A fallback folder in a shared place
// that is a symlink or belongs to someone else is an error.
Result<std::filesystem::path> ensure_data_home();

// The user's home folder: $HOME, else the password database; empty when unknown.
std::filesystem::path home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else
// ~/.config; empty when no home folder is known.
std::filesystem::path config_home_dir();

}  // namespace mir
