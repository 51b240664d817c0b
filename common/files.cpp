#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mir {
namespace fs = std::filesystem;

namespace {

Status write_all_sync(UniqueFd& fd, std::string_view bytes) {
  if (int e = write_all_fd(fd.get(), bytes)) return err(os_error_text(e));
  if (::fsync(fd.get()) != 0) return err(os_error_text(errno));
  if (int e = fd.close_now()) return err(os_error_text(e));
  return {};
}

// Once a regular file is open it is this call's to finish or to remove: a
// failed write (a full disk) leaves nothing behind. A device is never removed.
Status write_into(const fs::path& path, int flags, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) return err(os_error_text(errno));
  struct stat st{};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  Status written = (mode & 077) == 0 && ::fchmod(fd.get(), mode) != 0 ? err(os_error_text(errno))
                                                                       : write_all_sync(fd, bytes);
  if (!written && regular) ::unlink(path.c_str());
  return written;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

int UniqueFd::close_now() {
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int write_all_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string os_error_text(int errnum) { return std::strerror(errnum); }

Status write_file_via(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                      unsigned mode) {
  if (auto st = write_into(tmp, O_CREAT | O_TRUNC, bytes, mode); !st) return st;
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  return {};
}

Status write_file_exclusive(const fs::path& path, std::string_view bytes, unsigned mode) {
  return write_into(path, O_CREAT | O_EXCL, bytes, mode);
}

Status make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return err(os_error_text(ENOENT));
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
      return err(prefix.string() + ": " + os_error_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + ": " + os_error_text(ENOTDIR));
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace mir
