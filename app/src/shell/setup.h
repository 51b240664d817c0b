// The setup step: runs once on the main thread before the event loop, after
// window "main" exists (hidden). In this order: the self-test mode, the library
// (opened on a thread of its own while the event loop runs; the rest follows on
// the main thread, then `opened`), the background threads with the OCR engine, the first
// import, the shared state and the thumbnail folder opened to the page, the
// quick-paste window, the hotkeys, the tray icon, start with the desktop
// session, then window "main" sized, centred, shown unless the start is
// hidden, and its close rule. Failures of the tray and of start with the
// session are only logged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/dispatcher.h"

namespace mir {

class AppHandle;

// Hidden when the first run is done and an argument is exactly "--hidden".
bool is_hidden_start(const std::vector<std::string>& args, bool first_run_done);

// With "--ocr-selftest" among the arguments: finds the engine, logs its start
// line, writes the self-test report when two paths follow, and exits with 0.
// Otherwise does nothing.
void run_ocr_selftest_if_asked(AppHandle& app, const std::vector<std::string>& args);

// A library that cannot be opened ends the program with 101 and the reason.
Status setup_app(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                 std::function<void()> opened = {});

// The steps of the start after the library was opened and the OCR engine
// looked for, on the main thread.
Status setup_with_open_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                               const SharedLibrary& library, std::optional<OcrEngine> engine);

// Read once, right after the library is opened: the first import and the
// hidden start follow what the earlier runs had done.
struct StartFlags {
  bool first_run_done = false;
  bool imported_once = false;
};
// A poisoned lock gives both false.
StartFlags read_start_flags(const SharedLibrary& library);

// The steps from registering the shared state on, with the library already
// opened (tests, and the end of `setup_app`). Without `flags` they are read here.
Status setup_with_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                          SharedLibrary library, std::optional<StartFlags> flags = std::nullopt);

}  // namespace mir
