// The user's 21 settings, their defaults, `settings.json` and the compact form the
// page receives. Missing keys take their defaults; unknown keys are skipped with
// their values; a wrong type or a known key given twice fails the whole reading
// (no partial record).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace mir {

class EventSink;
struct LibraryState;

struct Settings {
  std::uint32_t keep_days = 14;
  bool capture = true;
  bool imported_once = false;
  std::vector<std::string> ocr_langs{"ukr", "eng", "rus"};
  bool export_txt = true;
  std::string export_dir;
  std::uint32_t langs_rev = 1;
  std::string theme = "system";
  bool autostart = true;
  bool tray_hint = false;
  std::string ui_lang;
  std::uint32_t ui_lang_rev = 1;
  std::int64_t expiry_notice = 0;
  std::uint32_t cleanup_day = 5;
  std::int64_t cleanup_notice = 0;
  bool first_run_done = false;
  std::string quick_hotkey = "Ctrl+Alt+V";
  bool expiry_notify = true;
  bool stack_similar = true;
  bool protect_receipts = true;
  bool auto_ocr = true;

  bool operator==(const Settings&) const = default;
};

// Documents (else home, else ".") / "Міреланта" / "Тексти".
std::string default_export_dir();
Settings default_settings();

Result<Settings> read_settings(const OrderedJson& value);
// One of the 21 keys.
bool is_settings_key(std::string_view key);
// The whole text must be one JSON value that `read_settings` accepts, with none
// of the 21 keys given twice.
Result<Settings> read_settings_text(std::string_view text);

OrderedJson settings_json(const Settings& s);
std::string serialize_settings(const Settings& s);        // compact
std::string settings_file_text(const Settings& s);        // pretty, no final newline
// settings.json via settings.tmp, after moving aside what is no file in its
// place; a successful save ends `settings_unreadable`.
Status save_settings(LibraryState& state);
// A save the program makes on its own (a start-up migration, a reminder's
// stamp): held back while the settings stand in for an unreadable file, so that
// file and the protection it gives stay until the user saves. The values stay
// in memory and reach the file with the next save.
Status save_program_settings(LibraryState& state);

Status emit_settings_changed(EventSink& sink, const Settings& s);
void drop_spanish_ocr(Settings& s);

// What the start found in settings.json. A file that exists but cannot be used is
// first copied to settings.json.bad (and logged), because defaults will overwrite it.
// It lies in the metadata folder, which is the program's own: a link there is
// not followed, and neither it nor a FIFO or a file over the limit is read.
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{4} << 20;
struct SettingsFile {
  enum class State { Missing, Unreadable, Invalid, Read } state = State::Missing;
  std::string text;  // for Invalid and Read
  Settings settings;  // the record read, else the defaults
};
SettingsFile read_settings_file(const std::filesystem::path& library);

// Keeps a copy of a file that is about to be replaced by defaults: <name>.bad.
// Only a regular file is copied; anything else in its place is only logged.
void keep_bad_copy(const std::filesystem::path& file);

// What is no regular file in the place of a file about to be saved (a folder, a
// link, a FIFO) would fail every save or be lost with it: it is moved aside to
// <name>.not-a-file (else <name>.not-a-file-2 and so on) and logged. Nothing
// there, or a regular file: nothing to do.
Status move_aside_non_file(const std::filesystem::path& file);

}  // namespace mir
