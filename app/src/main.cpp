// Process entry of mirelanta: the application context on a thread with an
// 8 MiB stack, the single-instance hand-over, the desktop runtime with the
// command dispatcher and the setup step, then the event loop.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/clipboard_write.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/runtime.h"
#include "platform/gtk/trash.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/web_engine.h"
#include "platform/x11/intake.h"
#include "platform/install_layout.h"
#include "platform/page_files.h"
#include "platform/xdg_autostart.h"
#include "shell/app_context.h"
#include "shell/commands.h"
#include "shell/dispatcher.h"
#include "shell/main_window.h"
#include "shell/setup.h"
#include "shell/single_instance.h"
#include "shell/test_probe.h"
#include "util/worker_pool.h"

namespace mir {
namespace {

[[noreturn]] void fail_build(const std::string& why) {
  std::fprintf(stderr, "не вдалося запустити Міреланта: %s\n", why.c_str());
  std::fflush(nullptr);
  ::_exit(101);
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// A second start only brings the running program forward; its arguments
// (even "--hidden" or "--ocr-selftest") change nothing.
void on_second_instance(AppHandle& app, const HandOver&) { show_main_window(app); }

int run_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  Result<AppContext> context = err("not built");
  auto started = run_on_big_stack(kContextStackBytes, [&] {
    try {
      context = build_app_context(embedded_page_files());
    } catch (const std::exception& e) {
      context = err(e.what());
    } catch (...) {
      context = err("unknown failure");
    }
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 101;
  }
  if (!context) {
    std::fprintf(stderr, "Міреланта: building the application context failed: %s\n",
                 context.error().c_str());
    return 101;
  }

  auto paths = instance_paths();
  if (!paths) fail_build(paths.error());
  auto instance = SingleInstance::acquire(*paths);
  if (!instance) fail_build(instance.error());
  if (!instance->primary()) {
    // Handed over or not reachable within the limit: either way this process is done.
    instance->hand_over({args, current_dir()});
    return 0;
  }

  test_start_stage("main");
  auto runtime = DesktopRuntime::create(*context, argc, argv);
  if (!runtime) fail_build(runtime.error());
  test_start_stage("desktop");
  AppHandle& app = (*runtime)->app();

  static AppState state;
  static GioTrash trash;
  state.trash = &trash;
  static GtkTray tray{std::string(kAppIdentifier)};
  // Installed, the themed icon exists under the desktop entry's name.
  const bool installed = [] {
    auto exe = running_executable();
    return exe && installed_launcher(*exe).has_value();
  }();
  static LibnotifyNotifier notifier{"Міреланта", std::string(kAppIdentifier),
                                    installed ? std::string(kAppIdentifier) : std::string()};
  static XdgAutostart autostart{std::string(kAppIdentifier)};
  state.tray = &tray;
  state.notifier = &notifier;
  state.autostart = &autostart;
  state.web_engine_version = web_engine_version();
  X11Intake x11 = open_x11_intake([&app](std::function<void()> fn) { app.post_to_main(std::move(fn)); });
  state.open_clipboard_watcher = std::move(x11.open_clipboard_watcher);
  state.hotkeys = std::move(x11.hotkeys);
  state.windows = std::move(x11.windows);
  state.keys = std::move(x11.keys);
  install_clipboard_writer(std::move(x11.clipboard_writer));
  static WorkerPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  auto rows = command_rows();
  for (auto& row : test_probe_rows()) rows.push_back(std::move(row));
  static Dispatcher dispatcher(std::move(rows), app, state,
                               [](std::function<void()> job) { pool.submit(std::move(job)); });
  // The page's calls wait until the library is open (setup_app below).
  dispatcher.hold();
  (*runtime)->set_invoke_handler(
      [](std::string_view, std::string_view name, const OrderedJson& call_args, PageReply reply) {
        dispatcher.dispatch(name, call_args, [reply = std::move(reply)](CommandResult r) {
          if (!r) return reply(std::move(r).take_error());
          reply(std::move(r).value().take_text());
        });
      });

  // Callers are read on a thread of their own; only the hand-over reaches the
  // main loop, so a caller that never speaks cannot freeze the window.
  SingleInstance* primary = &*instance;
  std::thread([primary, &app] {
    pthread_setname_np(pthread_self(), "instance");
    try {
      primary->serve([&app](HandOver h) {
        app.post_to_main([&app, h = std::move(h)] { on_second_instance(app, h); });
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Міреланта: the single-instance listener stopped: %s\n", e.what());
    }
  }).detach();

  int code = (*runtime)->run([&] { return setup_app(app, state, args, [] { dispatcher.release(); }); });
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace
}  // namespace mir

int main(int argc, char** argv) { return mir::run_app(argc, argv); }
