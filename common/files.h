// Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

// Writes `bytes` to `tmp`, flushes it to disk, then renames it onto `target`, so a
// reader sees the old file or the new one, never half of one. On failure the
// target is unchanged; `tmp` may remain.
Status write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& target,
                      std::string_view bytes, unsigned mode = 0644);

// Creates `path` exclusively (never replaces anything), writes and syncs it.
Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                            unsigned mode = 0644);

Result<std::string> read_file(const std::filesystem::path& path);

// Text of the last OS error, as strerror gives it.
std::string os_error_text(int errnum);

}  // namespace mir
