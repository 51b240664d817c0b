/*
 * Places and toggles the quick window, and keeps the paste target in a function-local PoisonLock
 * that paste.cpp reads through lock_quick_target. open_quick_window records the window in front
 * and its application name before anything is shown. It then places the window from the pointer
 * and that monitor's work area, sends "quick-open", and shows and focuses the window. Doubles
 * become window coordinates only through clamping conversions.
 */
#include "quick/quick_window.h"

#include <cmath>
#include <limits>

#include "common/json.h"
#include "foreground/app_name.h"
#include "platform/event_sink.h"

namespace mir {

namespace {

PasteTargetLock& paste_target() {
  static PasteTargetLock lock;
  return lock;
}

// NaN gives 0. Infinities and out-of-range values clamp to the int32 limits, e.g. 3e9 gives
// 2147483647, so the cast is always in range.
std::int32_t clamp_to_i32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::fmin(std::fmax(v, lo), hi));
}

}  // namespace

Result<PasteTargetLock::Guard> lock_quick_target() { return paste_target().lock(); }

// The size and the gap are scaled by area.scale, but the margin is not. Example: a 1920×1080 area
// at (0,0), scale 1, pointer at (100, 200): px = max(min(-280, 1152), 8) = 8; above = -208 < 8, so
// py = max(min(224, 688), 8) = 224, below the pointer.
std::pair<double, double> quick_window_position(double cx, double cy, const WorkArea& area) {
  const double s = area.scale;
  const double w = kQuickWidth * s, h = kQuickHeight * s, gap = kQuickGap * s;
  const double left = area.x + kQuickMargin, right = area.x + area.width - w - kQuickMargin;
  const double top = area.y + kQuickMargin, bottom = area.y + area.height - h - kQuickMargin;
  // fmin and fmax pass over an undefined operand.
  const double px = std::fmax(std::fmin(cx - w / 2, right), left);
  const double above = cy - gap - h;
  // Above the pointer is preferred whenever it fits under the top margin; otherwise the window
  // goes below, clamped into the area.
  const double py = above >= top ? above : std::fmax(std::fmin(cy + gap, bottom), top);
  return {px, py};
}

WindowSpec quick_window_spec() {
  WindowSpec w;
  w.label = std::string(kQuickLabel);
  w.url = "/index.html";
  w.title = "Міреланта — швидка вставка";
  w.width = kQuickWidth;
  w.height = kQuickHeight;
  w.visible = false;
  w.decorations = false;
  w.resizable = false;
  w.shadow = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus = false;
  // Losing focus hides the window, which is also how a paste's focus change dismisses it.
  w.hide_on_focus_out = true;
  // The first press of the hotkey must not wait for WebKit's first drawing.
  w.drawn_while_hidden = true;
  return w;
}

std::int32_t truncate_to_i32(double v) { return clamp_to_i32(std::trunc(v)); }
std::int32_t round_to_i32(double v) { return clamp_to_i32(std::round(v)); }

void hide_quick_window(AppHandle& app) {
  if (app.has_window(kQuickLabel)) (void)app.hide_window(kQuickLabel);
}

void open_quick_window(AppHandle& app, ForegroundWindows* windows) {
  // Without the window nothing happens, and the paste target is not updated.
  if (!app.has_window(kQuickLabel)) return;
  if (app.is_window_visible(kQuickLabel)) {
    (void)app.hide_window(kQuickLabel);
    return;
  }
  // Taken while the previous window is still in front.
  std::string name = foreground_app_name(windows);
  // A poisoned lock leaves the old target in place, but the window still opens.
  if (auto target = lock_quick_target()) {
    (*target)->window = foreground_window(windows);
    (*target)->app = name;
  }
  if (auto cursor = app.cursor_position()) {
    const auto [cx, cy] = *cursor;
    // The monitor is chosen at the truncated pointer position. If the pointer or monitor query
    // fails, the window keeps its previous place.
    if (auto area = app.monitor_at(truncate_to_i32(cx), truncate_to_i32(cy))) {
      const auto [px, py] = quick_window_position(cx, cy, *area);
      (void)app.set_window_size(kQuickLabel, kQuickWidth, kQuickHeight);
      (void)app.move_window(kQuickLabel, round_to_i32(px), round_to_i32(py));
    }
  }
  Json payload = Json::object();
  payload["app"] = name;
  (void)app.events().emit_to(kQuickLabel, "quick-open", dump_compact(payload));
  (void)app.show_window(kQuickLabel);
  (void)app.focus_window(kQuickLabel);
}

// Yields an empty string when the lock is poisoned, the same as before any opening.
std::string quick_target() {
  auto target = lock_quick_target();
  return target ? (*target)->app : std::string();
}

void on_quick_hotkey(AppHandle& app, ForegroundWindows* windows, bool pressed) {
  if (pressed) open_quick_window(app, windows);
}

}  // namespace mir
