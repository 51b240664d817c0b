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

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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

namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

FileFault system_fault(int errnum) { return FileFault{FileFault::Kind::System, errnum, 0, 0}; }

// The kind of what stands at `st`, or none when it is a regular file.
std::optional<FileFault> kind_fault(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return FileFault{FileFault::Kind::Link, 0, 0, 0};
  return FileFault{FileFault::Kind::NotRegular, 0, static_cast<unsigned>(st.st_mode & S_IFMT), 0};
}

}  // namespace

std::string FileFault::text() const {
  switch (kind) {
    case Kind::System: return os_error_text(errnum);
    case Kind::Link: return "символьне посилання: тут читаються лише звичайні файли";
    case Kind::TooLarge: return "файл завеликий: понад " + std::to_string(limit) + " байт";
    case Kind::NotRegular: break;
  }
  switch (file_type) {
    case S_IFIFO: return "не звичайний файл: канал (FIFO)";
    case S_IFCHR: return "не звичайний файл: символьний пристрій";
    case S_IFBLK: return "не звичайний файл: блоковий пристрій";
    case S_IFDIR: return "не звичайний файл: тека";
    case S_IFSOCK: return "не звичайний файл: сокет";
    default: return "не звичайний файл";
  }
}

FileResult<OpenFile> open_regular_file(const fs::path& path, Links links) {
  const bool follow = links == Links::Follow;
  // A look before the open keeps devices from being opened at all (opening
  // some has effects); the open descriptor is checked again below.
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return {std::nullopt, system_fault(errno)};
  if (auto fault = kind_fault(st)) return {std::nullopt, *fault};

  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    const int e = errno;
    // O_NOFOLLOW answers ELOOP for a link that appeared since the look.
    struct stat now{};
    if (e == ELOOP && !follow && ::lstat(path.c_str(), &now) == 0 && S_ISLNK(now.st_mode))
      return {std::nullopt, FileFault{FileFault::Kind::Link, 0, 0, 0}};
    return {std::nullopt, system_fault(e)};
  }
  if (::fstat(fd.get(), &st) != 0) return {std::nullopt, system_fault(errno)};
  if (auto fault = kind_fault(st)) return {std::nullopt, *fault};
  OpenFile f;
  f.fd = std::move(fd);
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.mtime_ns = mtime_ns_of(st);
  return {std::move(f), {}};
}

FileResult<FileBytes> read_open_file(const OpenFile& file, std::uint64_t max_bytes) {
  const FileFault too_large{FileFault::Kind::TooLarge, 0, 0, max_bytes};
  if (file.size > max_bytes) return {std::nullopt, too_large};
  FileBytes out;
  out.size = file.size;
  out.mtime_ns = file.mtime_ns;
  // What the file held when it was opened, into a buffer of just that size.
  out.bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n = ::read(file.fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, system_fault(errno)};
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  if (got < file.size) return {std::move(out), {}};
  // One that grew since, or reports no size (as kernel files do), is read on
  // up to the limit.
  char more[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, system_fault(errno)};
    if (n == 0) break;
    if (out.bytes.size() + static_cast<std::uint64_t>(n) > max_bytes) return {std::nullopt, too_large};
    out.bytes.append(more, static_cast<std::size_t>(n));
  }
  return {std::move(out), {}};
}

FileResult<FileBytes> read_regular_file(const fs::path& path, std::uint64_t max_bytes, Links links) {
  auto opened = open_regular_file(path, links);
  if (!opened) return {std::nullopt, opened.fault};
  return read_open_file(*opened, max_bytes);
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes, Links links) {
  auto read = read_regular_file(path, max_bytes, links);
  if (!read) return err(read.fault.text());
  return std::move(read->bytes);
}

}  // namespace mir
