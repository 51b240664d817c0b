// Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace mir {

// The program's own files hold the texts of every screenshot: folders it makes
// are private, and so are its files. Pictures saved for the user pass
// kUserFileMode instead and follow the user's umask like any desktop program's.
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kUserFileMode = 0666;

// Writes `bytes` to `tmp`, flushes it to disk, then renames it onto `target`, so a
// reader sees the old file or the new one, never half of one. On failure the
// target is unchanged and `tmp` is gone. A private mode also narrows a leftover
// `tmp` that an earlier run created wider.
Status write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& target,
                      std::string_view bytes, unsigned mode = kPrivateFileMode);

// Creates `path` exclusively (never replaces anything), writes and syncs it; a
// failed write removes the file again.
Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                            unsigned mode = kPrivateFileMode);

// Creates `dir` and its missing parents, each new folder 0700. Folders that
// exist keep their mode: one the user made (and may share) is never narrowed.
Status make_private_dirs(const std::filesystem::path& dir);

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
