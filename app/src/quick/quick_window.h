// The quick-paste window ("quick"): toggled by the hotkey and the tray item,
// placed beside the pointer on the pointer's monitor, told which application
// is in front ("quick-open"), and the paste target remembered for the paste.
// Main thread, except the paste target, which any thread may read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/foreground.h"
#include "platform/window_spec.h"
#include "util/poison_lock.h"

namespace mir {

inline constexpr std::string_view kQuickLabel = "quick";
inline constexpr double kQuickWidth = 760, kQuickHeight = 384;  // logical pixels
inline constexpr double kQuickGap = 24;                          // logical pixels
inline constexpr double kQuickMargin = 8;                        // physical pixels

// Window "quick" as the setup step creates it, hidden.
WindowSpec quick_window_spec();

// The window in front when the quick window last opened, and its name.
struct PasteTarget {
  NativeWindow window = 0;
  std::string app;
};
using PasteTargetLock = PoisonLock<PasteTarget>;
Result<PasteTargetLock::Guard> lock_quick_target();

// The outer position, in physical pixels, for the pointer at (cx, cy): centred
// above the pointer, else below it, kept 8 pixels inside the work area (the
// left and top margins win when the window does not fit).
std::pair<double, double> quick_window_position(double cx, double cy, const WorkArea& area);

// Toward zero / half away from zero, clamped to 32 bits; NaN gives 0.
std::int32_t truncate_to_i32(double v);
std::int32_t round_to_i32(double v);

// Hides a shown window; otherwise remembers the window in front as the paste
// target, places the window, sends "quick-open" {app} to it, shows and focuses
// it. Nothing is reported: failed queries and window operations are skipped.
void open_quick_window(AppHandle& app, ForegroundWindows* windows);
void hide_quick_window(AppHandle& app);

// Command `quick_target`: the remembered application name; "" before the first
// opening or when the target's lock is poisoned.
std::string quick_target();

// The global-shortcut handler: a press toggles the window, a release does nothing.
void on_quick_hotkey(AppHandle& app, ForegroundWindows* windows, bool pressed);

}  // namespace mir
