// The host's data home, clock and log.
//
// host.log in the data home: one line per entry, "<unix ms> <message>\n". A log
// of more than 262,144 bytes is first moved to host.old.log. Several host
// processes may append at once; each entry is one append-mode write. Failures of
// the log are silent: logging never stops the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace mir::host {

inline constexpr std::uint64_t kLogRotateAbove = 262'144;

// The data home (MIRELANTA_HOME, else the XDG data folder); creates nothing.
std::filesystem::path host_home_dir();

// Creates the data home (0700) when missing; a folder that exists keeps its
// mode. For the default place this also refuses a planted folder in a shared
// location.
Status ensure_host_home(const std::filesystem::path& home);

void append_host_log(const std::filesystem::path& home, std::string_view text);

// Milliseconds since 1970 from the system clock; 0 for a clock before 1970.
std::uint64_t now_unix_ms();

}  // namespace mir::host
