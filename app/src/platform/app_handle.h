// The running application as the shell sees it: windows found by label, work
// handed to the main thread, the events to the page, the launcher, the files the
// page may load, and leaving the process. Implemented on GTK in platform/gtk;
// faked in tests. Window calls are made on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/window_spec.h"

namespace mir {

class EventSink;
class Launcher;
class LocalFileScope;

struct MonitorInfo {
  double width = 0;   // physical pixels
  double height = 0;  // physical pixels
  double scale = 1;
};

// A monitor's work area (without panels) in physical pixels, and its scale.
struct WorkArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // A new window with its page; an error when the label is taken.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) = 0;
  virtual bool is_window_minimized(std::string_view label) = 0;
  // Logical pixels.
  virtual Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual Status center_window(std::string_view label) = 0;
  virtual std::optional<MonitorInfo> window_monitor(std::string_view label) = 0;
  // Moves the window's outer top-left corner to physical screen pixels.
  virtual Status move_window(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  // The pointer in physical screen pixels; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  // The monitor holding the physical point; none when no monitor does.
  virtual std::optional<WorkArea> monitor_at(std::int32_t x, std::int32_t y) = 0;
  // Called on the main thread for every close request of the window; the
  // window is never closed by the framework once a handler is set.
  virtual void on_close_request(std::string_view label, std::function<void()> handler) = 0;

  // Never blocks; `fn` runs later on the main thread, in posting order.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Flushes the logs and ends the process with `code` (no static destructors:
  // background threads may still run).
  [[noreturn]] virtual void exit(int code) = 0;

  virtual EventSink& events() = 0;
  virtual Launcher& launcher() = 0;
  virtual LocalFileScope& file_scope() = 0;
};

}  // namespace mir
