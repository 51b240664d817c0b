/*
 * Builds the tray icon and routes its events. `build_tray` reads whether capture is paused under
 * the library lock, creates the icon with the menu ids open, quick, pause, report and quit, and
 * stores it in the state. Menu choices go to `on_tray_menu` and icon clicks to `on_tray_icon`.
 * Pausing flips `capture` in the settings, saves them, updates the check mark and sends the
 * settings-changed event. `set_tray_texts` relabels items by the same ids.
 */
#include "shell/tray.h"

#include "common/unicode.h"
#include "library/paths.h"
#include "library/settings.h"
#include "platform/app_handle.h"
#include "platform/event_sink.h"
#include "quick/hotkey_state.h"
#include "shell/main_window.h"

namespace mir {

namespace {

// The menu, the menu handler and the relabelling all use these ids, so a changed id must match in
// all three.
constexpr std::string_view kOpen = "open", kQuick = "quick", kPause = "pause", kReport = "report",
                           kQuit = "quit";

// `set_tray_texts` replaces this label whole, hotkey text included.
std::string quick_item_text(const std::string& hotkey) { return "Швидка вставка (" + hotkey + ")"; }

void toggle_pause(AppHandle& app, AppState& state) {
  // The settings are copied inside the lock, so that updating the mark and sending the event
  // happen after it is released.
  Settings copy;
  {
    auto guard = lock_library(state.library);
    // A lock that cannot be taken changes nothing: no flip, no mark, no event.
    if (!guard) return;
    LibraryState& lib = **guard;
    lib.settings.capture = !lib.settings.capture;
    // Memory keeps the new value either way; the file catches up at the next save.
    if (auto st = save_settings(lib); !st)
      append_ocr_log("Пауза збирання: налаштування не збережено: " + st.error());
    copy = lib.settings;
  }
  sync_pause_item(state, copy.capture);
  (void)emit_settings_changed(app.events(), copy);
}

}  // namespace

Result<TrayTexts> read_tray_texts(const OrderedJson& v) {
  if (!v.is_object())
    return err(std::string("invalid type: ") + v.type_name() + ", expected struct TrayTexts");
  TrayTexts t;
  // Fields are read in this order. The first missing or non-string key stops the read and names
  // that key. Keys not in the table are ignored.
  std::pair<const char*, std::string*> fields[] = {{"open", &t.open},     {"quick", &t.quick},
                                                   {"pause", &t.pause},   {"report", &t.report},
                                                   {"quit", &t.quit},     {"tooltip", &t.tooltip}};
  for (auto& [key, out] : fields) {
    auto it = v.find(key);
    if (it == v.end()) return err(std::string("missing field `") + key + "`");
    auto text = json_string(*it);
    if (!text) return err(std::string(key) + ": " + text.error());
    *out = std::move(*text);
  }
  return t;
}

void build_tray(AppHandle& app, AppState& state) {
  bool paused = false;  // a poisoned lock leaves the mark off
  if (state.library) {
    if (auto guard = lock_library(state.library)) paused = !(*guard)->settings.capture;
  }
  // With no tray service the failure is logged and nothing is built.
  if (!state.tray) {
    append_ocr_log("Значок біля годинника не створено: немає області сповіщень");
    return;
  }
  using Kind = TrayMenuEntry::Kind;
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Міреланта";
  spec.menu = {
      {Kind::Item, std::string(kOpen), "Відкрити Міреланта", false},
      {Kind::Item, std::string(kQuick), quick_item_text(current_hotkey()), false},
      {Kind::Check, std::string(kPause), "Пауза збирання", paused},
      {Kind::Separator, "", "", false},
      {Kind::Item, std::string(kReport), "Повідомити про проблему", false},
      {Kind::Item, std::string(kQuit), "Вийти", false},
  };
  TrayHandlers handlers;
  // The handlers keep references to `app` and `state`, so both must outlive the icon.
  handlers.on_menu = [&app, &state](std::string_view id) { on_tray_menu(app, state, id); };
  handlers.on_icon = [&app](const TrayIconEvent& e) { on_tray_icon(app, e); };
  auto icon = state.tray->create_icon(spec, std::move(handlers));
  if (!icon) {
    append_ocr_log("Значок біля годинника не створено: " + icon.error());
    return;
  }
  // When an icon is already stored, it is kept and the new one is dropped.
  if (!state.tray_icon) state.tray_icon = std::move(*icon);
}

void on_tray_menu(AppHandle& app, AppState& state, std::string_view id) {
  if (id == kOpen) {
    show_main_window(app);
  } else if (id == kQuick) {
    // When no quick-window opener is set, this item does nothing.
    if (state.open_quick_window) state.open_quick_window(app);
  } else if (id == kPause) {
    toggle_pause(app, state);
  } else if (id == kReport) {
    // The main window is shown first, then "open-view" is sent with the JSON string "report".
    show_main_window(app);
    (void)app.events().emit("open-view", "\"report\"");
  } else if (id == kQuit) {
    (void)quit_app(app, state.library);
  }
}

void on_tray_icon(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.up)
    show_main_window(app);
}

void set_tray_texts(AppState& state, const TrayTexts& texts) {
  if (!state.tray_icon) return;
  TrayIcon& icon = *state.tray_icon;
  std::pair<std::string_view, const std::string*> items[] = {
      {kOpen, &texts.open}, {kQuick, &texts.quick}, {kReport, &texts.report},
      {kQuit, &texts.quit}, {kPause, &texts.pause}};
  for (auto& [id, text] : items) {
    // An id's label changes only when its new text is not blank. Failures of set_text and
    // set_tooltip are ignored.
    if (!trim_white(*text).empty()) (void)icon.set_text(id, *text);
  }
  if (!trim_white(texts.tooltip).empty()) (void)icon.set_tooltip(texts.tooltip);
}

void sync_pause_item(AppState& state, bool capture) {
  // The item is checked when `capture` is false. Nothing happens when there is no icon.
  if (state.tray_icon) (void)state.tray_icon->set_checked(kPause, !capture);
}

}  // namespace mir
