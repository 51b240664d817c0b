// The setup step: runs once on the main thread in the first turn of the event
// loop, after window "main" exists (hidden). Opens the library, registers the
// shared state, opens the thumbnail folder to the page, then sizes, centres and
// (unless the start is hidden) shows the main window and installs its close rule.
#pragma once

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

Status setup_app(AppHandle& app, AppState& state, const std::vector<std::string>& args);

// The same step with the library already opened (tests, and the full start later).
Status setup_with_library(AppHandle& app, AppState& state, const std::vector<std::string>& args,
                          SharedLibrary library);

}  // namespace mir
