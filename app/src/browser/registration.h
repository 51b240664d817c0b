// Registration of the browser helper at start: `mirelanta-host --register`
// from the resource folder's "host" folder, run directly with a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

inline constexpr std::string_view kNoHelper = "помічника для браузера немає в цій збірці";
inline constexpr std::chrono::milliseconds kRegisterLimit{15'000};

// <resources>/host/mirelanta-host
std::filesystem::path host_exe_path(const std::filesystem::path& resources);

// The helper's own success text (its standard output), or the failure: no
// helper, the system's text when it cannot start, its standard error when it
// ends with another code, or a text that says it did not end in time (it is
// then killed). Both outputs are read as UTF-8 and trimmed.
Result<std::string> register_browser_host(const std::optional<std::filesystem::path>& resources,
                                          std::chrono::milliseconds limit = kRegisterLimit);

// "Розширення браузера: …" for the diagnostics log.
std::string registration_log_line(const Result<std::string>& outcome);

}  // namespace mir
