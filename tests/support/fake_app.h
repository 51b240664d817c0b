// A recording fake of the application handle: window calls are logged in order,
// posted work waits in a queue until `run_posted`, and `exit` throws.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "platform/local_file_scope.h"
#include "support/fakes.h"

namespace mir::test {

// Thrown by exit so a test can catch it, read the code and go on instead of the process ending.
struct ExitCalled {
  int code;
};

class FakeApp : public AppHandle {
 public:
  struct FakeWindow {
    bool visible = false;
    bool minimized = false;
    double width = 0, height = 0;
    std::int32_t x = 0, y = 0;
    std::function<void()> on_close;
  };

  // The main window exists from construction, hidden and not minimized, so tests can show or hide
  // it without creating it.
  FakeApp() { windows["main"]; }

  Status create_window(const WindowSpec& spec) override {
    calls.push_back("create " + spec.label);
    // The call is logged before the duplicate check, so a refused create still shows in calls;
    // failing is not consulted here.
    if (has_window(spec.label)) return err("a window labelled " + spec.label + " exists");
    windows[spec.label].visible = spec.visible;
    return {};
  }
  bool has_window(std::string_view label) override { return windows.count(std::string(label)); }
  Status show_window(std::string_view l) override { return act("show", l, [](FakeWindow& w) { w.visible = true; }); }
  Status hide_window(std::string_view l) override { return act("hide", l, [](FakeWindow& w) { w.visible = false; }); }
  Status unminimize_window(std::string_view l) override {
    return act("unminimize", l, [](FakeWindow& w) { w.minimized = false; });
  }
  Status focus_window(std::string_view l) override { return act("focus", l, [](FakeWindow&) {}); }
  // has_window is asked first because operator[] on windows would otherwise add an unknown label.
  bool is_window_visible(std::string_view l) override { return has_window(l) && windows[std::string(l)].visible; }
  bool is_window_minimized(std::string_view l) override { return has_window(l) && windows[std::string(l)].minimized; }
  Status set_window_size(std::string_view l, double w, double h) override {
    return act("size", l, [&](FakeWindow& win) { win.width = w; win.height = h; });
  }
  Status center_window(std::string_view l) override { return act("center", l, [](FakeWindow&) {}); }
  std::optional<MonitorInfo> window_monitor(std::string_view) override { return monitor; }
  Status move_window(std::string_view l, std::int32_t x, std::int32_t y) override {
    return act("move", l, [&](FakeWindow& win) { win.x = x; win.y = y; });
  }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor; }
  // The point asked about is kept so a test can check which position was looked up; the same
  // work_area is answered for any point.
  std::optional<WorkArea> monitor_at(std::int32_t x, std::int32_t y) override {
    asked_monitor_at = {x, y};
    return work_area;
  }
  // operator[] here adds a window entry for a label that does not exist yet, so a handler can be
  // set before create_window.
  void on_close_request(std::string_view l, std::function<void()> handler) override {
    windows[std::string(l)].on_close = std::move(handler);
  }
  void post_to_main(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  [[noreturn]] void exit(int code) override { throw ExitCalled{code}; }
  EventSink& events() override { return sink; }
  Launcher& launcher() override { return launcher_; }
  LocalFileScope& file_scope() override { return scope; }

  // Runs the queued work (and what it queues), in order.
  void run_posted() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
  // A close request as the window manager would send it.
  void request_close(const std::string& label) {
    // An unknown label gets an entry with no handler, so the request does nothing.
    auto& w = windows[label];
    if (w.on_close) w.on_close();
  }

  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> calls;  // "show main", ...
  std::set<std::string> failing;   // operations that answer an error (still logged)
  std::optional<MonitorInfo> monitor;
  std::optional<std::pair<double, double>> cursor;
  std::optional<WorkArea> work_area;
  std::optional<std::pair<std::int32_t, std::int32_t>> asked_monitor_at;
  std::deque<std::function<void()>> posted;
  RecordingSink sink;
  FakeLauncher launcher_;
  LocalFileScope scope;

 private:
  template <class F>
  Status act(const std::string& op, std::string_view label, F change) {
    calls.push_back(op + " " + std::string(label));
    if (!has_window(label)) return err("no window");
    if (failing.count(op)) return err(op + " failed");
    change(windows[std::string(label)]);
    return {};
  }
};

}  // namespace mir::test
