/*
 * Places, shows and hides window "main", decides what its close request does, and ends the
 * process. The close rule and hide_to_tray share the library's tray_hint setting: the close rule
 * reads it under the library lock and hide_to_tray sets and saves it, so after one remembered hide
 * every later close hides at once.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <optional>

#include "platform/app_handle.h"
#include "platform/event_sink.h"
#include "platform/tray.h"
#include "shell/app_context.h"

namespace mir {

WindowSize main_window_size(double monitor_width, double monitor_height, double scale) {
  // The negated test also catches NaN, so any scale that is not above zero counts as 1.
  if (!(scale > 0)) scale = 1;
  // Example: 1920 × 1080 at scale 1.25 is 1536 × 864 logical; 90 % and 88 % give 1382.4 × 760.32,
  // inside both bounds, so kept as is.
  double w = std::max(std::min(monitor_width / scale * 0.9, 1440.0), 960.0);
  double h = std::max(std::min(monitor_height / scale * 0.88, 900.0), 600.0);
  return {w, h};
}

void show_main_window(AppHandle& app) {
  if (!app.has_window(kMainLabel)) return;
  (void)app.unminimize_window(kMainLabel);
  (void)app.show_window(kMainLabel);
  (void)app.focus_window(kMainLabel);
}

void hide_main_window(AppHandle& app) {
  if (!app.has_window(kMainLabel)) return;
  (void)app.hide_window(kMainLabel);
}

void on_main_close_request(AppHandle& app, const SharedLibrary& lib, TrayIcon* tray) {
  if (!tray || !tray->shown()) {
    (void)app.events().emit_to(kMainLabel, "close-hint", R"({"tray":false})");
    return;
  }
  bool hint_given = true;  // a poisoned lock hides the window
  if (lib) {
    auto guard = lock_library(lib);
    if (guard) hint_given = (*guard)->settings.tray_hint;
  }
  if (hint_given) {
    hide_main_window(app);
    return;
  }
  (void)app.events().emit_to(kMainLabel, "close-hint", "null");
}

Status hide_to_tray(AppHandle& app, const SharedLibrary& lib, bool remember) {
  if (remember) {
    auto guard = lock_library(lib);
    if (!guard) return std::move(guard).take_error();
    if (!(*guard)->settings.tray_hint) {
      // Memory first: even when the file cannot be written, the next close
      // hides at once.
      (*guard)->settings.tray_hint = true;
      if (auto st = save_settings(**guard); !st) return st;
    }
  }
  hide_main_window(app);
  return {};
}

Status quit_app(AppHandle& app, const SharedLibrary& lib) {
  app.post_to_main([&app, lib] {
    std::optional<LibraryGuard> held;  // a poisoned lock: no step can run, end at once
    if (lib) {
      if (auto guard = lock_library(lib)) held.emplace(std::move(*guard));
    }
    app.exit(0);
  });
  return {};
}

}  // namespace mir
