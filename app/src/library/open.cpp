#include "library/open.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"
#include "common/time.h"
#include "library/add_shot.h"
#include "library/backup.h"
#include "library/legacy_import.h"
#include "library/maintenance.h"
#include "library/paths.h"
#include "library/rules.h"
#include "library/thumbnails.h"
#include "platform/file_scope.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

bool holds_library(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / ".mirelanta", ec);
}

}  // namespace

fs::path choose_library_folder() {
  fs::path chosen = pictures_folder().value_or(home_dir());
  if (chosen.empty()) chosen = ".";
  chosen /= "Міреланта";
  // Earlier versions took the home folder whenever user-dirs.dirs named no
  // Pictures folder, even with ~/Pictures there: a library made then stays put.
  const fs::path earlier = user_folder_or_home("PICTURES") / "Міреланта";
  if (earlier != chosen && !holds_library(chosen) && holds_library(earlier)) return earlier;
  return chosen;
}

void migrate_settings(LibraryState& state, const SettingsFile& file) {
  Settings& s = state.settings;
  state.settings_unreadable = file.state == SettingsFile::State::Unreadable ||
                              file.state == SettingsFile::State::Invalid;
  if (state.settings_unreadable)
    append_ocr_log("settings.json не прочитано: автоматичне перенесення в кошик і видалення "
                   "вимкнено, доки налаштування не буде збережено");
  if (file.state == SettingsFile::State::Read || file.state == SettingsFile::State::Invalid) {
    if (file.text.find("\"first_run_done\"") == std::string::npos) {
      s.first_run_done = true;
      (void)save_program_settings(state);
    }
  }
  if (s.langs_rev == 0) {
    if (s.ocr_langs.size() >= 2) drop_spanish_ocr(s);
    s.langs_rev = 1;
    (void)save_program_settings(state);
  }
  if (s.ui_lang_rev == 0) {
    if (s.ui_lang.empty()) s.ui_lang = "uk";
    s.ui_lang_rev = 1;
    (void)save_program_settings(state);
  }
  std::erase_if(s.ocr_langs, [](const std::string& code) {
    return std::none_of(std::begin(kOcrLangCodes), std::end(kOcrLangCodes),
                        [&](const char* known) { return code == known; });
  });
  if (s.ocr_langs.empty()) s.ocr_langs = Settings{}.ocr_langs;
}

Result<SharedLibrary> open_library(const fs::path& library, FileScope& scope, Trash& trash) {
  const std::int64_t opened_at = now_ms();
  // The library folder holds the user's pictures and follows the umask like any
  // picture folder; the metadata below it holds every recognised text and is private.
  fs::path thumbs = meta_path(library, "thumbs");
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return err(library.string() + ": " + ec.message());
  if (auto st = make_private_dirs(thumbs); !st) return std::move(st).take_error();

  // SQLite would create the file 0644 and give its journal files the same mode.
  const fs::path db_file = meta_path(library, "library.db");
  if (UniqueFd fd(::open(db_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
      !fd && errno != EEXIST)
    return err(db_file.string() + ": " + os_error_text(errno));
  auto db = open_database(db_file);
  if (!db) return std::move(db).take_error();
  if (auto st = run_schema(*db); !st) return std::move(st).take_error();
  if (auto st = migrate_schema(*db); !st) return std::move(st).take_error();
  // Rows a delete left behind when it was cut short; harmless if it fails.
  if (auto st = drop_orphan_rows(*db); !st)
    append_ocr_log(fmt::format("Прибирання осиротілих рядків бази не вдалося: {}", st.error()));

  LibraryState state;
  state.library = library;
  state.settings = default_settings();
  state.db = std::move(db).value();

  state.rules = load_rules_file(library);
  SettingsFile settings_file = read_settings_file(library);
  state.settings = settings_file.settings;
  migrate_settings(state, settings_file);

  if (auto st = load_library(state); !st) return std::move(st).take_error();
  if (state.shots.empty()) {
    if (auto st = import_legacy_index(state); !st) return std::move(st).take_error();
  }
  finish_interrupted_adds(state);
  // Leftovers of writes that a kill or a full disk cut short. Nothing else writes
  // yet; files newer than this start are spared all the same.
  if (std::size_t n = remove_stray_thumbnails(state, opened_at) + remove_unfinished_backups(library))
    append_ocr_log(fmt::format("Прибрано залишки перерваних записів: {}", n));
  if (auto st = scope.allow_folder(thumbs); !st) return std::move(st).take_error();

  auto shared = std::make_shared<LibraryLock>(std::move(state));
  {
    auto guard = lock_library(shared);
    if (!guard) return std::move(guard).take_error();
    LibraryState& s = **guard;
    std::int64_t now = now_ms();
    (void)trash_expired(s, now);
    DeleteOutcome purged = purge_trash(s, trash, now);
    if (!purged.ok())
      append_ocr_log(purged.purge_log_line());
    (void)auto_backup(s, now);
  }
  return shared;
}

}  // namespace mir
