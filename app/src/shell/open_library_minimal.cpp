/*
 * Opens a library folder in a fixed order: thumbnail folder, database, schema, migrations,
 * settings, rules, then the shots. It stops at the first failure and wraps the filled state in a
 * shared lock.
 */
#include "shell/open_library_minimal.h"

#include <memory>

#include "library/paths.h"
#include "library/rules.h"
#include "library/settings.h"

namespace fs = std::filesystem;

namespace mir {

fs::path default_library_dir() { return user_folder_or_home("PICTURES") / "Міреланта"; }

Result<SharedLibrary> open_library_minimal_at(const fs::path& library) {
  std::error_code ec;
  fs::path thumbs = meta_path(library, "thumbs");
  // create_directories also makes every missing parent; a folder that already exists is not an
  // error.
  fs::create_directories(thumbs, ec);
  if (ec) return err(thumbs.string() + ": " + ec.message());

  LibraryState state;
  state.library = library;
  auto db = open_database(meta_path(library, "library.db"));
  if (!db) return std::move(db).take_error();
  state.db = std::move(*db);
  if (auto st = run_schema(state.db); !st) return std::move(st).take_error();
  if (auto st = migrate_schema(state.db); !st) return std::move(st).take_error();
  // Only the read's settings are kept; nothing it returns can stop the open.
  state.settings = read_settings_file(library).settings;
  state.rules = load_rules_file(library);
  if (auto st = load_library(state); !st) return std::move(st).take_error();
  return std::make_shared<LibraryLock>(std::move(state));
}

Result<SharedLibrary> open_library_minimal() { return open_library_minimal_at(default_library_dir()); }

}  // namespace mir
