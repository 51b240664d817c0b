/*
 * Test hooks that work only when MIRELANTA_TEST_PROBE is set and non-empty. `test_start_stage`
 * prints timed stage lines to standard error. `test_hold` blocks its caller on flag files in the
 * folder "<probe>.flags", which the test script creates. `test_probe_rows` gives the page's script
 * commands to append lines to the probe file and to emit events from detached threads, once after
 * a delay or as a burst. Others answer from the pool, build a large or cut-off text answer, copy
 * text, show, size or inspect windows, and wait for a flag file.
 */
#include "shell/test_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture/clipboard_write.h"
#include "common/files.h"
#include "platform/app_handle.h"
#include "platform/event_sink.h"
#include "quick/quick_window.h"
#include "shell/app_context.h"

namespace mir {

void test_start_stage(const char* name) {
  // A function-local static, so the environment is read once, at the first call. Later changes to
  // the variable are not seen.
  static const bool on = [] {
    const char* probe = std::getenv("MIRELANTA_TEST_PROBE");
    return probe && *probe;
  }();
  if (!on) return;
  // system_clock rather than steady_clock, so the number is Unix time in milliseconds, as the
  // header promises.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::fprintf(stderr, "start-stage %s %lld\n", name, static_cast<long long>(ms));
}

// Unlike `test_start_stage`, this reads the environment on every call.
void test_hold(const std::string& name) {
  const char* probe = std::getenv("MIRELANTA_TEST_PROBE");
  if (!probe || !*probe) return;
  const std::filesystem::path flags = std::string(probe) + ".flags";
  std::error_code ec;
  // Without the hold file it returns at once. Otherwise it polls every 20 ms with no time limit.
  // An error from `exists` counts as the file being absent.
  if (!std::filesystem::exists(flags / ("hold-" + name), ec)) return;
  while (!std::filesystem::exists(flags / name, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<CommandRow> test_probe_rows() {
  const char* probe = std::getenv("MIRELANTA_TEST_PROBE");
  if (!probe || !*probe) return {};
  // Each lambda captures its own copy of the path, so none of them keeps the pointer returned by
  // getenv.
  std::string file = probe;
  return {
      command<std::string>("test_probe", Thread::Main, {"line"},
                           [file](CommandContext&, std::string line) -> CommandResult {
                             // The file is opened in append mode and closed for every line, so the
                             // line is on disk before the command answers. A failed open reports
                             // errno's text.
                             if (FILE* f = std::fopen(file.c_str(), "ab")) {
                               line.push_back('\n');
                               std::fwrite(line.data(), 1, line.size(), f);
                               std::fclose(f);
                               return OrderedJson(nullptr);
                             }
                             return err(file + ": " + os_error_text(errno));
                           }),
      command<std::string, OrderedJson, std::int64_t>(
          "test_emit", Thread::Main, {"event", "payload", "delay_ms"},
          [](CommandContext& c, std::string event, OrderedJson payload, std::int64_t delay) {
            // The detached thread uses `app` after the command has answered, so it needs the
            // AppHandle to outlive the delay.
            AppHandle* app = &c.app;
            std::thread([app, event, payload, delay] {
              // A negative delay makes sleep_for return at once.
              std::this_thread::sleep_for(std::chrono::milliseconds(delay));
              (void)app->events().emit(event, dump_compact(payload));
            }).detach();
            // Answers right away, before the event is sent.
            return answer(Status());
          }),
      // Many events from a background thread, as an import sends them: the
      // payload's "id" is replaced by a new one for each.
      command<std::string, OrderedJson, std::int64_t>(
          "test_emit_burst", Thread::Main, {"event", "payload", "count"},
          [](CommandContext& c, std::string event, OrderedJson payload, std::int64_t count) {
            AppHandle* app = &c.app;
            // mutable, so the thread's own copy of the payload can take a new "id" for each event.
            std::thread([app, event, payload, count]() mutable {
              for (std::int64_t i = 0; i < count; ++i) {
                // Each id is 16 hex digits: i = 0 gives b000000000000000 and i = 1 gives
                // b000000000000001, so ids differ within a burst. A count of zero or less sends
                // nothing.
                payload["id"] = fmt::format("{:016x}", 0xb000000000000000ull + static_cast<std::uint64_t>(i));
                (void)app->events().emit(event, dump_compact(payload));
              }
            }).detach();
            return answer(Status());
          }),
      // Answers from a worker thread, as the slow commands do.
      command<OrderedJson>("test_async_echo", Thread::Pool, {"value"},
                           [](CommandContext&, OrderedJson value) -> CommandResult {
                             // The 20 ms sleep makes the answer come back later than a main-thread
                             // answer would.
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             return value;
                           }),
      // A large answer written as text, as the shot list of a big library is;
      // `broken` leaves its end off, as a faulty writer would.
      command<std::int64_t, std::optional<bool>>(
          "test_large_answer", Thread::Main, {"items", "broken"},
          [](CommandContext&, std::int64_t items, std::optional<bool> broken) -> CommandResult {
            // Two items give a bracketed list of two quoted strings: the fixed text followed by 0,
            // then by 1. With `broken`, the closing ']' is missing and the text is not valid JSON.
            std::string text = "[";
            for (std::int64_t i = 0; i < items; ++i) {
              if (i) text += ',';
              text += "\"Міреланта " + std::to_string(i) + "\"";
            }
            if (!broken.value_or(false)) text += ']';
            return CommandResult(Answer::written(std::move(text)));
          }),
      // Text to the clipboard, as the text writer's callers put it there.
      command<std::string>("test_copy_text", Thread::Main, {"text"},
                           [](CommandContext& c, std::string text) {
                             return answer(copy_text_to_clipboard(c.app, text));
                           }),
      // Shows a window, making the quick window first when the program has not.
      command<std::string>("test_show_window", Thread::Main, {"label"},
                           [](CommandContext& c, std::string label) -> CommandResult {
                             // Only the quick window is created on demand. Any other missing label
                             // fails in show_window.
                             if (label == kQuickLabel && !c.app.has_window(label)) {
                               if (auto st = c.app.create_window(quick_window_spec()); !st) return std::move(st).take_error();
                             }
                             if (auto st = c.app.show_window(label); !st) return std::move(st).take_error();
                             // The window is shown before it is focused, and focus_window's status
                             // is the answer.
                             return answer(c.app.focus_window(label));
                           }),
      // Waits, off the main thread, until the test script creates the flag
      // file "<probe>.flags/<name>": the script's half of a hand-shake.
      command<std::string, std::int64_t>(
          "test_wait_flag", Thread::Pool, {"name", "timeout_ms"},
          [file](CommandContext&, std::string name, std::int64_t timeout) -> CommandResult {
            // The same folder that `test_hold` reads.
            std::filesystem::path flag = file + ".flags/" + name;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
            std::error_code ec;
            while (!std::filesystem::exists(flag, ec)) {
              // Polls every 20 ms and answers false at the time limit. A limit of zero or less
              // answers after one check. It runs on the pool, so the main thread keeps serving
              // meanwhile.
              if (std::chrono::steady_clock::now() >= until) return OrderedJson(false);
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return OrderedJson(true);
          }),
      // Sizes a window in logical pixels, as a user dragging its edge would.
      command<std::string, double, double>("test_window_size", Thread::Main, {"label", "width", "height"},
                                           [](CommandContext& c, std::string label, double width,
                                              double height) -> CommandResult {
                                             if (auto st = c.app.set_window_size(label, width, height); !st) {
                                               return std::move(st).take_error();
                                             }
                                             return OrderedJson(nullptr);
                                           }),
      command<std::string>("test_window", Thread::Main, {"label"},
                           [](CommandContext& c, std::string label) -> CommandResult {
                             // An object with three booleans, all filled in even when the window
                             // does not exist.
                             OrderedJson j;
                             j["exists"] = c.app.has_window(label);
                             j["visible"] = c.app.is_window_visible(label);
                             j["minimized"] = c.app.is_window_minimized(label);
                             return j;
                           }),
  };
}

}  // namespace mir
