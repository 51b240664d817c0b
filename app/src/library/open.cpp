#include "library/open.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/time.h"
#include "library/backup.h"
#include "library/legacy_import.h"
#include "library/maintenance.h"
#include "library/paths.h"
#include "library/rules.h"
#include "platform/file_scope.h"

namespace mir {
namespace fs = std::filesystem;

fs::path choose_library_folder() { return user_folder_or_home("PICTURES") / "Міреланта"; }

void migrate_settings(LibraryState& state, const SettingsFile& file) {
  Settings& s = state.settings;
  if (file.state == SettingsFile::State::Read || file.state == SettingsFile::State::Invalid) {
    if (file.text.find("\"first_run_done\"") == std::string::npos) {
      s.first_run_done = true;
      (void)save_settings(state);
    }
  }
  if (s.langs_rev == 0) {
    if (s.ocr_langs.size() >= 2) drop_spanish_ocr(s);
    s.langs_rev = 1;
    (void)save_settings(state);
  }
  if (s.ui_lang_rev == 0) {
    if (s.ui_lang.empty()) s.ui_lang = "uk";
    s.ui_lang_rev = 1;
    (void)save_settings(state);
  }
  std::erase_if(s.ocr_langs, [](const std::string& code) {
    return std::none_of(std::begin(kOcrLangCodes), std::end(kOcrLangCodes),
                        [&](const char* known) { return code == known; });
  });
  if (s.ocr_langs.empty()) s.ocr_langs = Settings{}.ocr_langs;
}

Result<SharedLibrary> open_library(const fs::path& library, FileScope& scope, Trash& trash) {
  fs::path thumbs = meta_path(library, "thumbs");
  std::error_code ec;
  fs::create_directories(thumbs, ec);
  if (ec) return err(thumbs.string() + ": " + ec.message());

  auto db = open_database(meta_path(library, "library.db"));
  if (!db) return std::move(db).take_error();
  if (auto st = run_schema(*db); !st) return std::move(st).take_error();
  if (auto st = migrate_schema(*db); !st) return std::move(st).take_error();

  LibraryState state;
  state.library = library;
  state.settings = default_settings();
  state.db = std::move(db).value();

  state.rules = load_rules_file(library);
  SettingsFile settings_file = read_settings_file(library);
  state.settings = settings_file.settings;
  migrate_settings(state, settings_file);
  // Defaults stand in for a settings file that could not be read; they must not
  // decide which shots expire before the user has seen the library again.
  const bool settings_trusted = settings_file.state == SettingsFile::State::Missing ||
                                settings_file.state == SettingsFile::State::Read;

  if (auto st = load_library(state); !st) return std::move(st).take_error();
  if (state.shots.empty()) {
    if (auto st = import_legacy_index(state); !st) return std::move(st).take_error();
  }
  if (auto st = scope.allow_folder(thumbs); !st) return std::move(st).take_error();

  auto shared = std::make_shared<LibraryLock>(std::move(state));
  {
    auto guard = lock_library(shared);
    if (!guard) return std::move(guard).take_error();
    LibraryState& s = **guard;
    std::int64_t now = now_ms();
    if (settings_trusted) (void)trash_expired(s, now);
    DeleteOutcome purged = purge_trash(s, trash, now);
    if (!purged.ok())
      append_ocr_log(fmt::format("Кошик програми → Кошик Windows: {}", purged.failure_text()));
    (void)auto_backup(s, now);
  }
  return shared;
}

}  // namespace mir
