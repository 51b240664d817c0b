/*
 * Builds the program-information text of a problem report from the library state, the facts the
 * program knows, the page's own UiInfo and the system's os-release file, then masks the home
 * folder in it. `report_preview` takes the library lock and calls `program_info_text`, whose
 * callers must hold that lock.
 */
#include "report/program_info.h"

#include <fmt/format.h>

#include <map>
#include <sstream>
#include <system_error>

#include "common/data_home.h"
#include "common/files.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/settings.h"
#include "library/tags.h"
#include "util/dir_index.h"
#include "util/replace.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// A few lines naming the system (/etc/os-release is usually a link).
constexpr std::uint64_t kMaxOsReleaseBytes = std::uint64_t{1} << 20;

// Chosen at compile time from the target's predefined macros.
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#else
    "unknown";
#endif

// A value of os-release: shell-style, in double or single quotes or bare.
std::string os_release_value(std::string_view v) {
  // Quotes are stripped only when both ends carry the same quote. Single-quoted text is kept
  // literally. In double quotes a backslash is dropped and the next character kept, so "a\"b"
  // gives a"b; a final lone backslash stays.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    if (q == '\'') return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::map<std::string, std::string> read_os_release(const fs::path& file) {
  std::map<std::string, std::string> values;
  auto text = read_file(file, kMaxOsReleaseBytes, Links::Follow);
  // A missing or unreadable file gives an empty map.
  std::istringstream in(text ? std::move(*text) : std::string());
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    // Blank lines, comments and lines without "=" are skipped. The key is the text before the
    // first "=", and a repeated key keeps its last value.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    values[line.substr(0, eq)] = os_release_value(trim_white(line.substr(eq + 1)));
  }
  return values;
}

// Blank values print as a dash; other values print untrimmed.
std::string shown(const std::string& v) { return trim_white(v).empty() ? "—" : v; }

}  // namespace

Result<UiInfo> read_ui_info(const OrderedJson& v) {
  UiInfo ui;
  std::string* fields[] = {&ui.lang, &ui.theme, &ui.screen, &ui.webview};
  const char* keys[] = {"lang", "theme", "screen", "webview"};
  if (v.is_array()) {
    // A shorter array fills only the leading fields; the rest stay empty.
    if (v.size() > 4) return err(fmt::format("invalid length {}, expected struct UiInfo", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto text = json_string(v[i]);
      if (!text) return err(std::string(keys[i]) + ": " + text.error());
      *fields[i] = std::move(*text);
    }
    return ui;
  }
  if (!v.is_object())
    return err(std::string("invalid type: ") + v.type_name() + ", expected struct UiInfo");
  // Absent keys leave their field empty, and unknown keys are ignored.
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = v.find(keys[i]);
    if (it == v.end()) continue;
    auto text = json_string(*it);
    if (!text) return err(std::string(keys[i]) + ": " + text.error());
    *fields[i] = std::move(*text);
  }
  return ui;
}

std::string system_version_text(const fs::path& os_release) {
  std::map<std::string, std::string> values;
  if (!os_release.empty()) {
    values = read_os_release(os_release);
  } else {
    values = read_os_release("/etc/os-release");
    // /usr/lib is read only when /etc yields no key at all.
    if (values.empty()) values = read_os_release("/usr/lib/os-release");
  }
  std::string text = trim_white(values["PRETTY_NAME"]);
  // With NAME alone, the trailing space is removed by the outer trim.
  if (text.empty()) text = trim_white(trim_white(values["NAME"]) + " " + values["VERSION"]);
  return text.empty() ? "Linux (версію не вдалося визначити)" : text;
}

std::string hide_user_profile(std::string_view text, std::string_view home) {
  std::string p(home);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are stripped first, so "/" and "//" reduce to "/". A home that short would
  // otherwise replace every slash in the text.
  if (p.size() <= 2) return std::string(text);
  std::string out = replace_all(text, p, "~");
  // The same folder inside JSON text, where some characters are escaped.
  std::string quoted = dump_compact(OrderedJson(p));
  std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  if (escaped != p) out = replace_all(out, escaped, "~");
  return out;
}

std::string hide_user_profile(std::string_view text) {
  return hide_user_profile(text, home_dir().string());
}

std::string program_info_text(const LibraryState& state, const ProgramFacts& facts,
                              const UiInfo& ui) {
  DirIndex files;
  files.add_folder(state.library);
  std::uint64_t listed = 0, trashed = 0, pinned = 0;
  for (const Record& r : state.shots) {
    // Records are counted only when their file appears in one listing of the library folder.
    if (!files.exists(r.path)) continue;
    ++listed;
    if (r.trashed) ++trashed;
    if (r.pinned) ++pinned;
  }
  std::error_code ec;
  auto db_bytes = fs::file_size(meta_path(state.library, "library.db"), ec);
  // A missing or unreadable database shows as 0.0 MB.
  if (ec) db_bytes = 0;

  std::string langs;
  for (const auto& l : state.settings.ocr_langs) langs += (langs.empty() ? "" : ", ") + l;
  // The page's engine version wins unless it is blank.
  const std::string& webview = trim_white(ui.webview).empty() ? facts.web_engine_version : ui.webview;

  std::string lines[] = {
      fmt::format("Версія програми: {}", facts.version),
      fmt::format("Система: {} ({})", facts.system, kArch),
      fmt::format("Мова інтерфейсу: {}; тема: {}; екран: {}", shown(ui.lang), shown(ui.theme),
                  shown(ui.screen)),
      fmt::format("WebKitGTK: {}", shown(webview)),
      fmt::format("Розпізнавання тексту: {}; мови: {}",
                  facts.engine_found ? "модуль є" : "модуля немає", langs),
      fmt::format("Панель швидкої вставки: {} ({})", facts.hotkey.hotkey,
                  facts.hotkey.ok ? "працює" : "клавіша не зайнята"),
      fmt::format("Бібліотека: {}", state.library.string()),
      fmt::format("Скрінів: {} (у кошику {}, закріплених {}); папок: {}; тегів: {}", listed,
                  trashed, pinned, state.folders.size(), tag_summaries(state.shots).size()),
      fmt::format("База: {:.1f} МБ", static_cast<double>(db_bytes) / 1048576.0),
      fmt::format("Налаштування: {}", serialize_settings(state.settings)),
  };
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  // Masking covers the whole text, including the library path and the settings.
  return hide_user_profile(text);
}

Result<std::string> report_preview(const SharedLibrary& lib, ProgramFacts facts, const UiInfo& ui) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return program_info_text(**guard, facts, ui);
}

}  // namespace mir
