#include "shell/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "browser/inbox_reader.h"
#include "capture/watch.h"
#include "common/time.h"
#include "import/known_folders.h"
#include "import/run.h"
#include "library/backup.h"
#include "library/index_rebuild.h"
#include "library/maintenance.h"
#include "library/open.h"
#include "library/paths.h"
#include "library/shot_list_cache.h"
#include "library/thumbnail_worker.h"
#include "ocr/engine.h"
#include "ocr/queue.h"
#include "ocr/selftest.h"
#include "platform/app_handle.h"
#include "platform/autostart.h"
#include "platform/hotkeys.h"
#include "platform/local_file_scope.h"
#include "quick/hotkey.h"
#include "quick/quick_window.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/test_probe.h"
#include "shell/tray.h"
#include "similar/fingerprint_loop.h"
#include "util/named_thread.h"

namespace mir {

bool is_hidden_start(const std::vector<std::string>& args, bool first_run_done) {
  if (!first_run_done) return false;
  // The program path comes first and is not a switch.
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--hidden") != args.end();
}

namespace {

// The maintenance thread: first pass a minute after start, then every half hour.
void start_maintenance(AppHandle& app, AppState& state) {
  MaintenanceDeps deps{*state.trash, app.events(), [] { return now_ms(); }, local_iso_weekday,
                       [](LibraryState& s, std::int64_t now) { (void)auto_backup(s, now); }};
  state.maintenance = std::make_shared<MaintenanceLoop>(state.library, std::move(deps),
                                                        std::chrono::seconds(60),
                                                        std::chrono::seconds(1800));
  std::thread([loop = state.maintenance] { loop->run(); }).detach();
}

// The session's start-up entry follows the setting at every start; a failure
// is only logged.
void apply_autostart_at_start(AppState& state) {
  bool on = true;  // a poisoned lock counts as on
  if (auto guard = lock_library(state.library)) on = (*guard)->settings.autostart;
  if (!state.autostart) return;
  if (auto st = state.autostart->apply(on); !st) append_ocr_log("Автозапуск: " + st.error());
}

// A background thread that cannot be started ends the program with its message.
[[noreturn]] void thread_start_failed(AppHandle& app, const char* message, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", message, error.c_str());
  app.exit(101);
  std::_Exit(101);  // not reached: exit does not return
}

}  // namespace

void run_ocr_selftest_if_asked(AppHandle& app, const std::vector<std::string>& args) {
  // The program path comes first and is not a switch.
  auto at = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--ocr-selftest");
  if (at == args.end()) return;
  auto engine = find_ocr_engine(program_resource_dir());
  append_ocr_log(engine_start_line(engine));
  if (args.end() - at > 2) run_selftest(engine, *(at + 1), *(at + 2));
  app.exit(0);
}

Status setup_app(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                 std::function<void()> opened) {
  // Self-test mode ("--ocr-selftest"): engine line, report, exit 0.
  run_ocr_selftest_if_asked(app, args);

  // The library is opened off the main loop, so the window's page loads
  // meanwhile (its web process starts, its script runs); the page's calls wait
  // until the rest of the start is done on the main thread.
  if (!state.trash) return err("no trash");
  test_start_stage("setup");
  return start_named_thread("library-open", [&app, &state, args, opened = std::move(opened)] {
    Result<SharedLibrary> lib = err("not opened");
    std::optional<OcrEngine> engine;
    try {
      // The engine is asked for its languages meanwhile.
      auto looked = std::async(std::launch::async, [] { return find_ocr_engine(program_resource_dir()); });
      lib = open_library(choose_library_folder(), app.file_scope(), *state.trash);
      engine = looked.get();
    } catch (const std::exception& e) {
      // Ends the start as a failed open would, instead of leaving the page waiting.
      lib = err(e.what());
    }
    app.post_to_main([&app, &state, args, opened, lib = std::move(lib), engine = std::move(engine)] {
      Status st = lib ? setup_with_open_library(app, state, args, *lib, engine) : Status(err(lib.error()));
      if (!st) {
        std::fprintf(stderr, "Міреланта: the setup step failed: %s\n", st.error().c_str());
        app.exit(101);
      }
      if (opened) opened();
    });
  });
}

Status setup_with_open_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                               const SharedLibrary& library, std::optional<OcrEngine> engine) {
  test_start_stage("library-open");
  // Registered before the threads below take it from the state.
  state.library = library;
  // The library's folders, read ahead for the page's first listing.
  (void)start_named_thread("shot-list", [library] { prepare_shot_list(library); });
  // The text index of a library an older version made is realigned meanwhile.
  (void)start_named_thread("text-index", [library] {
    test_hold("realign");
    (void)realign_text_index_beside(library);
  });
  // What the earlier runs had done, as this start found it.
  const StartFlags flags = read_start_flags(library);

  // Threads "clipboard" and "browser".
  if (state.open_clipboard_watcher) {
    if (auto st = start_named_thread("clipboard",
                                     [&app, library, open = state.open_clipboard_watcher,
                                      deps = desktop_capture_deps(state.windows.get())] {
                                       clipboard_watch_loop(app.events(), library, open, deps);
                                     });
        !st) {
      thread_start_failed(app, "не вдалося запустити слухача буфера", st.error());
    }
  }
  if (auto st = start_named_thread("browser",
                                   [&app, resources = program_resource_dir(), library] {
                                     browser_inbox_loop(app, resources, library);
                                   });
      !st) {
    thread_start_failed(app, "не вдалося запустити зв'язок із розширенням", st.error());
  }

  // The OCR engine and its start line in the log.
  state.engine = std::move(engine);
  append_ocr_log(engine_start_line(state.engine));
  test_start_stage("ocr-engine");

  // Thread "ocr", the fingerprint thread, the maintenance thread.
  if (auto st = start_ocr_thread(app.events(), state.engine, library); !st) {
    thread_start_failed(app, "не вдалося запустити розпізнавача", st.error());
  }
  state.fingerprints = std::make_shared<FingerprintLoop>(library, app.events());
  if (auto st = start_named_thread("fingerprints", [loop = state.fingerprints] { loop->run(); }); !st) {
    thread_start_failed(app, "fingerprint thread", st.error());
  }
  state.thumbnails = std::make_shared<ThumbnailWorker>(library, app.events());
  start_maintenance(app, state);
  test_start_stage("threads");

  // The first import.
  if (flags.first_run_done && !flags.imported_once) {
    (void)start_import(app.events(), library, std::nullopt, known_folders());
  }

  return setup_with_library(app, state, args, library, flags);
}

StartFlags read_start_flags(const SharedLibrary& library) {
  StartFlags f;
  if (auto guard = lock_library(library)) {
    f.first_run_done = (*guard)->settings.first_run_done;
    f.imported_once = (*guard)->settings.imported_once;
  }
  return f;
}

Status setup_with_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                          SharedLibrary library, std::optional<StartFlags> flags) {
  if (!flags) flags = read_start_flags(library);
  std::filesystem::path thumbs;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    thumbs = meta_path((*guard)->library, "thumbs");
  }
  if (auto st = app.file_scope().allow_folder(thumbs); !st) return st;

  if (!state.library) state.library = library;

  // Window "quick". It gets no close handler: the desktop layer hides every
  // window without one on a close request (windows.cpp, on_delete), so a
  // close can never destroy it. Its page is drawn once the main window's page
  // is, so that the main window's first cards do not wait for it; at once
  // when the main window is not shown.
  const bool hidden = is_hidden_start(args, flags->first_run_done);
  WindowSpec quick = quick_window_spec();
  if (!hidden) quick.drawn_after = std::string(kMainLabel);
  if (auto st = app.create_window(quick); !st) return st;
  test_start_stage("quick-window");
  state.open_quick_window = [windows = state.windows.get()](AppHandle& handle) {
    open_quick_window(handle, windows);
  };

  // The global hotkey and the quick-paste hotkey.
  if (state.hotkeys) {
    ForegroundWindows* windows = state.windows.get();
    state.hotkeys->set_handler(
        [&app, windows](const std::string&, bool pressed) { on_quick_hotkey(app, windows, pressed); });
    register_quick_hotkey_at_start(state.hotkeys.get(), state.library);
  }

  // The tray icon.
  build_tray(app, state);
  test_start_stage("tray");

  // Start with the desktop session.
  apply_autostart_at_start(state);

  // Window "main": sized, centred, shown unless the start is hidden, its close rule.
  if (!app.has_window(kMainLabel)) return {};
  if (auto monitor = app.window_monitor(kMainLabel)) {
    WindowSize size = main_window_size(monitor->width, monitor->height, monitor->scale);
    (void)app.set_window_size(kMainLabel, size.width, size.height);
  }
  (void)app.center_window(kMainLabel);
  if (!hidden) (void)app.show_window(kMainLabel);
  SharedLibrary shared = state.library;
  app.on_close_request(kMainLabel, [&app, &state, shared] {
    on_main_close_request(app, shared, state.tray_icon.get());
  });
  test_start_stage("setup-done");
  return {};
}

}  // namespace mir
