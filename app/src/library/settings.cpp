/*
 * Reads, writes and validates `settings.json`. `for_each_field` pairs each key with its `Settings`
 * member, and the reader, the JSON writer and `is_settings_key` all walk it, so a key added there
 * is read, written and checked for repeats alike. Reading starts from the defaults and overwrites
 * only the keys that are present. `read_settings_file` reports a file as read, unreadable or
 * invalid, and keeps a `.bad` copy in the last two cases. `save_settings` clears
 * `settings_unreadable` only after a successful write, and `save_program_settings` does nothing
 * while it is set.
 */
#include "library/settings.h"

#include <algorithm>
#include <fmt/format.h>

#include "common/files.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/state.h"
#include "platform/event_sink.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// One table drives the reader and both writers, so the key order cannot drift.
template <class S, class F>
void for_each_field(S& s, F&& f) {
  // This order is also the key order of the written JSON.
  f("keep_days", s.keep_days);
  f("capture", s.capture);
  f("imported_once", s.imported_once);
  f("ocr_langs", s.ocr_langs);
  f("export_txt", s.export_txt);
  f("export_dir", s.export_dir);
  f("langs_rev", s.langs_rev);
  f("theme", s.theme);
  f("autostart", s.autostart);
  f("tray_hint", s.tray_hint);
  f("ui_lang", s.ui_lang);
  f("ui_lang_rev", s.ui_lang_rev);
  f("expiry_notice", s.expiry_notice);
  f("cleanup_day", s.cleanup_day);
  f("cleanup_notice", s.cleanup_notice);
  f("first_run_done", s.first_run_done);
  f("quick_hotkey", s.quick_hotkey);
  f("expiry_notify", s.expiry_notify);
  f("stack_similar", s.stack_similar);
  f("protect_receipts", s.protect_receipts);
  f("auto_ocr", s.auto_ocr);
}

// The pointer argument only chooses the overload by the field's type; it is never used.
Result<std::uint32_t> read_field(const OrderedJson& v, std::uint32_t*) { return json_u32(v); }
Result<std::int64_t> read_field(const OrderedJson& v, std::int64_t*) { return json_i64(v); }
Result<bool> read_field(const OrderedJson& v, bool*) { return json_bool(v); }
Result<std::string> read_field(const OrderedJson& v, std::string*) { return json_string(v); }
Result<std::vector<std::string>> read_field(const OrderedJson& v, std::vector<std::string>*) {
  return json_string_list(v);
}

}  // namespace

std::string default_export_dir() {
  return (user_folder_or_home("DOCUMENTS") / "Міреланта" / "Тексти").string();
}

Settings default_settings() {
  Settings s;
  s.export_dir = default_export_dir();
  return s;
}

Result<Settings> read_settings(const OrderedJson& value) {
  if (!value.is_object())
    return err(fmt::format("invalid type: {}, expected struct Settings", value.type_name()));
  // The defaults include the computed `export_dir`, so a file without that key still gets a
  // folder.
  Settings s = default_settings();
  std::optional<Error> fail;
  // After the first failure the remaining fields are skipped. The error reads "key: message".
  for_each_field(s, [&](const char* key, auto& field) {
    if (fail) return;
    auto it = value.find(key);
    if (it == value.end()) return;
    auto r = read_field(*it, &field);
    if (!r) {
      fail = Error{fmt::format("{}: {}", key, r.error())};
      return;
    }
    field = std::move(r).value();
  });
  if (fail) return std::move(*fail);
  return s;
}

bool is_settings_key(std::string_view key) {
  bool known = false;
  // A throwaway `Settings`, walked only to list the keys.
  Settings s;
  for_each_field(s, [&](const char* k, auto&) { known = known || key == k; });
  return known;
}

Result<Settings> read_settings_text(std::string_view text) {
  auto parsed = parse_json_listing_repeats(text);
  if (!parsed) return std::move(parsed).take_error();
  // A known key twice fails; an unknown one, or any key inside an unknown
  // member, is skipped with its value.
  for (const RepeatedKey& r : parsed->repeated) {
    // Depth 1 is the top-level object, where the settings keys stand.
    if (r.depth == 1 && is_settings_key(r.key)) return err(fmt::format("duplicate field `{}`", r.key));
  }
  return read_settings(parsed->value);
}

OrderedJson settings_json(const Settings& s) {
  OrderedJson out = OrderedJson::object();
  for_each_field(s, [&](const char* key, auto& field) { out[key] = field; });
  return out;
}

std::string serialize_settings(const Settings& s) { return dump_compact(settings_json(s)); }
std::string settings_file_text(const Settings& s) { return dump_pretty(settings_json(s)); }

Status save_settings(LibraryState& state) {
  const fs::path file = meta_path(state.library, "settings.json");
  auto st = move_aside_non_file(file);
  // The write is tried only if nothing was in the way or the obstacle was moved aside.
  if (st) st = write_atomic_tmp(file, settings_file_text(state.settings));
  if (st) state.settings_unreadable = false;
  return st;
}

Status save_program_settings(LibraryState& state) {
  // While the file on disk could not be read, these saves are skipped, so the file is left as it
  // is. A direct `save_settings` still writes it.
  if (state.settings_unreadable) return {};
  return save_settings(state);
}

Status emit_settings_changed(EventSink& sink, const Settings& s) {
  return sink.emit("settings-changed", serialize_settings(s));
}

// Removes every "spa" entry, not only the first.
void drop_spanish_ocr(Settings& s) { std::erase(s.ocr_langs, std::string("spa")); }

void keep_bad_copy(const fs::path& file) {
  fs::path bad = file;
  bad += ".bad";
  std::error_code ec;
  // A link or a FIFO holds nothing of ours to keep, and is neither followed nor opened.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
    append_ocr_log(fmt::format("файл {} не прочитано: не звичайний файл, копії немає", file.string()));
    return;
  }
  // Its name is the program's own: a link or a FIFO planted there is cleared
  // away, never written through.
  const Status copied = copy_regular_file(file, bad, kPrivateFileMode);
  append_ocr_log(!copied ? fmt::format("не вдалося зберегти копію {}: {}", file.string(), copied.error())
                         : fmt::format("файл {} не прочитано, копія: {}", file.string(), bad.string()));
}

Status move_aside_non_file(const fs::path& file) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  // `not_found` is tested before `ec`, so a missing path means nothing needs moving.
  if (st.type() == fs::file_type::not_found || fs::is_regular_file(st)) return {};
  if (ec) return err(file.string() + ": " + ec.message());
  auto aside = move_aside(file);
  if (!aside) return std::move(aside).take_error();
  append_ocr_log(fmt::format("на місці файлу {} був не звичайний файл, його відкладено: {}",
                             file.string(), aside->string()));
  return {};
}

SettingsFile read_settings_file(const fs::path& library) {
  SettingsFile out;
  out.settings = default_settings();
  fs::path file = meta_path(library, "settings.json");
  std::error_code ec;
  // An error while checking counts as no file, and the defaults are returned.
  if (!fs::exists(file, ec)) return out;
  auto bytes = read_file(file, kMaxSettingsFileBytes, Links::Refuse);
  if (!bytes || !is_valid_utf8(*bytes)) {
    out.state = SettingsFile::State::Unreadable;
    keep_bad_copy(file);
    return out;
  }
  // The raw text is kept in `out` even if parsing then fails.
  out.text = std::move(bytes).value();
  auto s = read_settings_text(out.text);
  if (!s) {
    out.state = SettingsFile::State::Invalid;
    keep_bad_copy(file);
    return out;
  }
  out.state = SettingsFile::State::Read;
  out.settings = std::move(s).value();
  return out;
}

}  // namespace mir
