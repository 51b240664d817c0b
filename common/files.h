// Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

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

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the errno of a failed close, else 0 (a failed close can lose data).
  int close_now();

 private:
  int fd_ = -1;
};

// Writes every byte (retrying short writes); 0, or the errno of the failure.
int write_all_fd(int fd, std::string_view bytes);

// Text of the last OS error, as strerror gives it.
std::string os_error_text(int errnum);

}  // namespace mir
