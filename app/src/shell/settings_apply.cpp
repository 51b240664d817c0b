/*
 * Copies each key the page may change from the sent settings into the locked library's own, some
 * plainly and others only when they pass a list or range check, so a rejected value keeps the
 * stored one. The side effects come in order: receipt renewal before its flag changes, the
 * autostart entry before its flag, then the save, expiry, the pause item and the two events.
 */
#include "shell/settings_apply.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/time.h"
#include "common/unicode.h"
#include "library/maintenance.h"
#include "library/paths.h"
#include "platform/app_handle.h"
#include "platform/autostart.h"
#include "platform/event_sink.h"
#include "shell/tray.h"

namespace mir {

namespace {

template <std::size_t N>
bool one_of(const std::string& v, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

constexpr std::array<std::string_view, 3> kThemes{"system", "light", "dark"};
// The empty entry is accepted as a valid interface language.
constexpr std::array<std::string_view, 7> kUiLangs{"", "uk", "en", "de", "es", "fr", "it"};
constexpr std::array<std::string_view, 7> kOcrLangs{"ukr", "eng", "deu", "spa", "fra", "ita", "rus"};

}  // namespace

Status set_settings(AppHandle& app, AppState& state, const Settings& s) {
  auto guard = lock_library(state.library);
  if (!guard) return std::move(guard).take_error();
  LibraryState& lib = **guard;
  Settings& c = lib.settings;

  c.keep_days = s.keep_days;
  c.capture = s.capture;
  c.export_txt = s.export_txt;
  if (one_of(s.theme, kThemes)) c.theme = s.theme;
  if (one_of(s.ui_lang, kUiLangs)) c.ui_lang = s.ui_lang;
  // Once true, first_run_done stays true whatever the page sends.
  c.first_run_done = c.first_run_done || s.first_run_done;
  c.expiry_notify = s.expiry_notify;
  c.stack_similar = s.stack_similar;
  c.auto_ocr = s.auto_ocr;
  // Only the switch from on to off renews receipts; sending off again does nothing.
  if (c.protect_receipts && !s.protect_receipts) {
    // Counted while protection still reads on: only then are receipts looked at.
    std::uint64_t renewed = renew_unprotected_receipts(lib, now_ms());
    append_ocr_log("Захист чеків вимкнено (" + std::to_string(renewed) +
                   " чеків отримали повний термін)");
  }
  c.protect_receipts = s.protect_receipts;
  // Values 0 to 7 are taken; 8 or more keeps the stored day.
  if (s.cleanup_day < 8) c.cleanup_day = s.cleanup_day;
  if (s.autostart != c.autostart) {
    // What was assigned above stays in memory unsaved; the next save by any
    // writer takes it along.
    if (state.autostart) {
      if (auto st = state.autostart->apply(s.autostart); !st) return st;
    }
    c.autostart = s.autostart;
  }
  if (!trim_white(s.export_dir).empty()) c.export_dir = s.export_dir;
  std::vector<std::string> langs;
  for (const auto& l : s.ocr_langs)
    if (one_of(l, kOcrLangs)) langs.push_back(l);
  // Unknown codes are dropped, e.g. ["eng", "xx"] becomes ["eng"]; when none is left the stored
  // list stays.
  if (!langs.empty()) c.ocr_langs = std::move(langs);

  if (auto st = save_settings(lib); !st) return st;
  (void)trash_expired(lib, now_ms());
  sync_pause_item(state, c.capture);
  (void)emit_settings_changed(app.events(), c);
  (void)app.events().emit("library-changed", "null");
  return {};
}

}  // namespace mir
