#include "shell/setup.h"

#include <algorithm>
#include <thread>

#include "common/time.h"
#include "library/backup.h"
#include "library/maintenance.h"
#include "library/open.h"
#include "library/paths.h"
#include "library/shot_list_cache.h"
#include "library/thumbnail_worker.h"
#include "platform/app_handle.h"
#include "platform/local_file_scope.h"
#include "shell/app_context.h"
#include "shell/main_window.h"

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

}  // namespace

Status setup_app(AppHandle& app, AppState& state, const std::vector<std::string>& args) {
  // Self-test mode ("--ocr-selftest"): engine line, report, exit 0.

  // The library.
  if (!state.trash) return err("no trash");
  auto lib = open_library(choose_library_folder(), app.file_scope(), *state.trash);
  if (!lib) return std::move(lib).take_error();
  SharedLibrary library = *lib;
  state.library = library;  // the maintenance thread below takes it from the state
  // The shot list's texts, made ahead on their own thread for the page's first listing.
  prepare_shot_list(library).detach();

  // Threads "clipboard" and "browser".

  // The OCR engine and its start line in the log.

  // Thread "ocr", the fingerprint thread, the maintenance thread.
  state.thumbnails = std::make_shared<ThumbnailWorker>(library, app.events());
  start_maintenance(app, state);

  // The first import.

  return setup_with_library(app, state, args, library);
}

Status setup_with_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                          SharedLibrary library) {
  bool first_run_done = false;
  std::filesystem::path thumbs;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    first_run_done = (*guard)->settings.first_run_done;
    thumbs = meta_path((*guard)->library, "thumbs");
  }
  if (auto st = app.file_scope().allow_folder(thumbs); !st) return st;

  if (!state.library) state.library = library;

  // Window "quick". It gets no close handler: the desktop layer hides every
  // window without one on a close request (windows.cpp, on_delete), so a
  // close can never destroy it.

  // The global hotkey and the quick-paste hotkey.

  // The tray icon.

  // Start with the desktop session.

  if (!app.has_window(kMainLabel)) return {};
  bool hidden = is_hidden_start(args, first_run_done);
  if (auto monitor = app.window_monitor(kMainLabel)) {
    WindowSize size = main_window_size(monitor->width, monitor->height, monitor->scale);
    (void)app.set_window_size(kMainLabel, size.width, size.height);
  }
  (void)app.center_window(kMainLabel);
  if (!hidden) (void)app.show_window(kMainLabel);
  SharedLibrary shared = state.library;
  app.on_close_request(kMainLabel, [&app, shared] { on_main_close_request(app, shared); });
  return {};
}

}  // namespace mir
