// Window "main": shown again on request, hidden instead of closed, and the
// page's commands to hide it to the tray or to quit.
#pragma once

#include "common/result.h"
#include "library/state.h"

namespace mir {

class AppHandle;
class TrayIcon;

struct WindowSize {
  double width = 0;
  double height = 0;
};

// From the monitor's physical size and scale: 90 % × 88 % of its logical size,
// at most 1440 × 900, then at least 960 × 600. Not rounded.
WindowSize main_window_size(double monitor_width, double monitor_height, double scale);

// Unminimise, show, focus; each failure is ignored and the next step still made.
void show_main_window(AppHandle& app);
void hide_main_window(AppHandle& app);

// The close rule: never close; hide when the user has been told before (or the
// lock is poisoned), else send "close-hint" to window "main" and stay visible.
// Without a tray that shows `tray` (or with none), hiding would leave no way
// out and only a new start as the way back: every close asks, with the
// payload {"tray":false} so that the page says so.
void on_main_close_request(AppHandle& app, const SharedLibrary& lib, TrayIcon* tray);

// Command `hide_to_tray`.
Status hide_to_tray(AppHandle& app, const SharedLibrary& lib, bool remember);

// Command `quit_app` and the tray's quit item: the answer goes out first, then
// the process ends with 0 once no library step is running: it waits for the
// library lock and ends holding it, so no step is cut in the middle.
Status quit_app(AppHandle& app, const SharedLibrary& lib);

}  // namespace mir
