// Reading picture files that come from outside: only regular files, never
// blocking on a fifo or a device that happens to carry an image's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mir {

struct RegularFile {
  int error = 0;             // errno of a failed open, stat or read; 0 on success
  bool not_regular = false;  // it exists but is no regular file (with no-follow: or a link)
  std::string bytes;
  std::int64_t mtime_ns = 0;  // last modification, ns since 1970 (may be negative)
  std::uint64_t size = 0;     // as the file system reports it

  bool ok() const { return error == 0 && !not_regular; }
};

// Opens `path` (with `follow_links` false a symbolic link counts as not
// regular), checks the open file and reads it whole.
RegularFile read_regular_file(const std::filesystem::path& path, bool follow_links);

}  // namespace mir
