// The tray icon and its menu: open the main window, the quick-paste window,
// pause capture, the problem report, quit. Built once by the setup step; the
// page relabels it in the user's language. Everything here runs on the main
// thread.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/tray.h"
#include "shell/dispatcher.h"

namespace mir {

class AppHandle;

// Argument of `set_tray_texts`: all six keys required.
struct TrayTexts {
  std::string open, quick, pause, report, quit, tooltip;
};
Result<TrayTexts> read_tray_texts(const OrderedJson& v);

// Reads `capture` under the lock, labels the quick item with the current
// hotkey text and makes the icon. A failure is logged; the program goes on
// without a tray.
void build_tray(AppHandle& app, AppState& state);

void on_tray_menu(AppHandle& app, AppState& state, std::string_view id);
// Only a left button's release shows the main window.
void on_tray_icon(AppHandle& app, const TrayIconEvent& event);

// Command `set_tray_texts`: blank texts leave their item as it is.
void set_tray_texts(AppState& state, const TrayTexts& texts);

// The pause item's mark shows the opposite of `capture`.
void sync_pause_item(AppState& state, bool capture);

template <>
struct ArgReader<TrayTexts> {
  static Result<TrayTexts> read(const OrderedJson& v) { return read_tray_texts(v); }
};

}  // namespace mir
