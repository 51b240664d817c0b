/*
 * Reads and writes files only when what stands at the name is a regular file, checking its kind
 * before the open (stat or lstat) and again on the open descriptor (fstat). Reading goes from
 * `open_regular_file` to `read_open_file` under the caller's byte limit. Writing goes through
 * `open_for_writing`: `write_new` makes a file exclusively, syncs it and unlinks it on failure,
 * `write_file_via` builds one under a temporary name and renames it into place, and
 * `copy_regular_file` streams into a new file. `clear_away` and `move_aside` remove or rename
 * whatever blocks one of the programs' own names. Failures come back as a FileFault (kind plus
 * errno, file type or limit) or as a Status text.
 */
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

std::int64_t mtime_ns_of(const struct stat& st) {
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005; times before 1970 come out negative.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

FileFault system_fault(int errnum) { return FileFault{FileFault::Kind::System, errnum, 0, 0}; }

// The kind of what stands at `st`, or none when it is a regular file.
std::optional<FileFault> kind_fault(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return FileFault{FileFault::Kind::Link, 0, 0, 0};
  // Only the S_IFMT bits are kept, which `entry_kind_text` later turns into a name for the
  // message.
  return FileFault{FileFault::Kind::NotRegular, 0, static_cast<unsigned>(st.st_mode & S_IFMT), 0};
}

// The fsync comes before the close so the bytes are on disk before any rename that follows. A
// failing close is reported too, and the descriptor is closed on success either way.
Status write_all_sync(UniqueFd& fd, std::string_view bytes) {
  if (int e = write_all_fd(fd.get(), bytes)) return err(os_error_text(e));
  if (::fsync(fd.get()) != 0) return err(os_error_text(errno));
  if (int e = fd.close_now()) return err(os_error_text(e));
  return {};
}

// Makes `path` anew and writes it: a failed write (a full disk) leaves nothing
// behind.
Status write_new(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto fd = open_for_writing(path, WriteOpen::New, mode);
  if (!fd) return err(fd.fault.text());
  // The open applies the umask, so a private mode (no group or other bits) is set exactly with
  // fchmod: 0600 under a umask of 0277 would otherwise be 0400. A mode with group or other bits is
  // left to the umask.
  Status written = (mode & 077) == 0 && ::fchmod(fd->get(), mode) != 0 ? err(os_error_text(errno))
                                                                        : write_all_sync(*fd, bytes);
  // The file was created by this call with O_EXCL, so unlinking it removes nothing that was there
  // before.
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The self-move guard matters: without it the descriptor would be closed and then kept.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

int UniqueFd::close_now() {
  // fd_ is cleared whatever close answers, so the destructor never closes the number a second
  // time.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int write_all_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A short write advances by what was written and loops: 10 bytes written as 6, then 4. EINTR
  // retries the write, and any other error returns its errno.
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
  // RENAME_NOREPLACE makes the rename itself refuse an existing `to` with EEXIST. EINVAL or ENOSYS
  // mean the flag is unsupported, and the code then falls back to an lstat look followed by a
  // plain rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string os_error_text(int errnum) { return std::strerror(errnum); }

Status write_file_via(const fs::path& tmp, const fs::path& target, std::string_view bytes,
                      unsigned mode) {
  // Clearing first lets the exclusive create in `write_new` succeed, and removes a link at `tmp`
  // rather than writing through it.
  if (auto cleared = clear_away(tmp); !cleared) return std::move(cleared).take_error();
  if (auto st = write_new(tmp, bytes, mode); !st) return st;
  // The errno is saved before unlink, which may change it; the unlink leaves no temporary behind.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  return {};
}

Status write_file_exclusive(const fs::path& path, std::string_view bytes, unsigned mode) {
  return write_new(path, bytes, mode);
}

Status make_private_dirs(const fs::path& dir) {
  // An empty path is answered as ENOENT, since the loop below would create nothing and stat an
  // empty name.
  if (dir.empty()) return err(os_error_text(ENOENT));
  fs::path prefix;
  // Each component extends the prefix: "/a/b" gives "/", "/a", "/a/b". Each is created 0700 with
  // EEXIST ignored, so folders that already exist keep their mode.
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
      return err(prefix.string() + ": " + os_error_text(errno));
  }
  struct stat st{};
  // stat follows links, so a link to a folder at `dir` is accepted. A non-folder that made mkdir
  // answer EEXIST is caught here as ENOTDIR.
  if (::stat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + ": " + os_error_text(ENOTDIR));
  return {};
}

std::string FileFault::text() const {
  switch (kind) {
    case Kind::System: return os_error_text(errnum);
    case Kind::Link: return "символьне посилання: тут читаються лише звичайні файли";
    case Kind::TooLarge: return "файл завеликий: понад " + std::to_string(limit) + " байт";
    case Kind::NotRegular: break;
  }
  // NotRegular falls out of the switch to here; a type `entry_kind_text` does not name gives the
  // bare message.
  const std::string kind = entry_kind_text(file_type);
  return kind.empty() ? "не звичайний файл" : "не звичайний файл: " + kind;
}

std::string entry_kind_text(unsigned file_type) {
  switch (file_type) {
    case S_IFREG: return "звичайний файл";
    case S_IFLNK: return "символьне посилання";
    case S_IFIFO: return "канал (FIFO)";
    case S_IFCHR: return "символьний пристрій";
    case S_IFBLK: return "блоковий пристрій";
    case S_IFDIR: return "тека";
    case S_IFSOCK: return "сокет";
    default: return "";
  }
}

FileResult<OpenFile> open_regular_file(const fs::path& path, Links links) {
  const bool follow = links == Links::Follow;
  // A look before the open keeps devices from being opened at all (opening
  // some has effects); the open descriptor is checked again below.
  struct stat st{};
  // With Refuse, lstat sees a link at the name, and `kind_fault` turns it into a Link fault before
  // anything is opened.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return {std::nullopt, system_fault(errno)};
  if (auto fault = kind_fault(st)) return {std::nullopt, *fault};

  // O_NONBLOCK keeps a FIFO that appeared since the look from holding up the open, and O_NOFOLLOW
  // makes the open itself refuse a link.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    const int e = errno;
    // O_NOFOLLOW answers ELOOP for a link that appeared since the look.
    struct stat now{};
    // ELOOP is reported as a Link fault only when the name is a link now; otherwise it stays a
    // system fault.
    if (e == ELOOP && !follow && ::lstat(path.c_str(), &now) == 0 && S_ISLNK(now.st_mode))
      return {std::nullopt, FileFault{FileFault::Kind::Link, 0, 0, 0}};
    return {std::nullopt, system_fault(e)};
  }
  // The size and mtime come from the object actually opened, not from the earlier look.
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
  // A file that is already too large is refused before anything is read.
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
  // A short read means end of file came early (the file shrank), so there is nothing more to read.
  if (got < file.size) return {std::move(out), {}};
  // One that grew since, or reports no size (as kernel files do), is read on
  // up to the limit.
  char more[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, system_fault(errno)};
    if (n == 0) break;
    // With a 100 KiB limit and a reported size of 0, the first 64 KiB read fits. A second 64 KiB
    // read would make 128 KiB, so the whole read is refused and nothing is returned.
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

FileResult<UniqueFd> open_for_writing(const fs::path& path, WriteOpen how, unsigned mode) {
  // A look before the open keeps devices from being opened at all; the open
  // descriptor is checked again below.
  struct stat st{};
  // New refuses anything present, even a regular file, with EEXIST before any open is tried.
  if (::lstat(path.c_str(), &st) == 0) {
    if (how == WriteOpen::New) return {std::nullopt, system_fault(EEXIST)};
    if (S_ISLNK(st.st_mode)) return {std::nullopt, system_fault(ELOOP)};
    if (auto fault = kind_fault(st)) return {std::nullopt, *fault};
  } else if (errno != ENOENT) {
    return {std::nullopt, system_fault(errno)};
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (how == WriteOpen::New) flags |= O_EXCL;
  if (how == WriteOpen::Append) flags |= O_APPEND;
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd) return {std::nullopt, system_fault(errno)};
  if (::fstat(fd.get(), &st) != 0) return {std::nullopt, system_fault(errno)};
  if (auto fault = kind_fault(st)) return {std::nullopt, *fault};
  // Truncating only after fstat has confirmed a regular file, rather than passing O_TRUNC to open,
  // keeps anything else from being emptied.
  if (how == WriteOpen::Replace && st.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)
    return {std::nullopt, system_fault(errno)};
  return {std::move(fd), {}};
}

FileResult<UniqueFd> open_own_file(const fs::path& path, WriteOpen how, unsigned mode) {
  auto fd = open_for_writing(path, how, mode);
  // A link is refused as the system's ELOOP.
  const bool no_file = fd.fault.kind == FileFault::Kind::NotRegular ||
                       (fd.fault.kind == FileFault::Kind::System && fd.fault.errnum == ELOOP);
  // A second open is tried only when the refusal was about what stands there (not regular, or a
  // link) and `clear_away` succeeded. It uses New, so anything that reappears meanwhile refuses
  // it.
  if (fd || !no_file || !clear_away(path)) return fd;
  return open_for_writing(path, WriteOpen::New, mode);
}

Result<fs::path> move_aside(const fs::path& entry) {
  // The names tried are ".not-a-file", then ".not-a-file-2" up to "-99". Only EEXIST moves on to
  // the next name; any other failure ends the search.
  for (int n = 1; n < 100; ++n) {
    fs::path aside = entry;
    aside += n == 1 ? std::string(".not-a-file") : ".not-a-file-" + std::to_string(n);
    const int e = rename_no_replace(entry, aside);
    if (e == 0) return aside;
    if (e != EEXIST) return err(entry.string() + ": " + os_error_text(e));
  }
  return err(entry.string() + ": no free name to move it aside");
}

Result<ClearedEntry> clear_away(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ClearedEntry{};
    return err(path.string() + ": " + os_error_text(errno));
  }
  const auto file_type = static_cast<unsigned>(st.st_mode & S_IFMT);
  // Folders and device nodes are renamed; every other kind is unlinked, and unlink removes a link
  // itself. An ENOENT from unlink means the entry vanished meanwhile and counts as removed.
  if (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    auto aside = move_aside(path);
    if (!aside) return std::move(aside).take_error();
    return ClearedEntry{ClearedEntry::Kind::MovedAside, file_type, std::move(aside).value()};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return err(path.string() + ": " + os_error_text(errno));
  return ClearedEntry{ClearedEntry::Kind::Removed, file_type, {}};
}

Status copy_regular_file(const fs::path& from, const fs::path& to, unsigned mode) {
  auto in = open_regular_file(from, Links::Refuse);
  if (!in) return err(from.string() + ": " + in.fault.text());
  if (auto cleared = clear_away(to); !cleared) return std::move(cleared).take_error();
  auto out = open_for_writing(to, WriteOpen::New, mode);
  if (!out) return err(to.string() + ": " + out.fault.text());
  Status copied;
  // Unlike `write_new`, the mode is always set with fchmod here, so the copy gets exactly `mode`
  // whatever the umask.
  if (::fchmod(out->get(), mode) != 0) copied = err(os_error_text(errno));
  char buffer[64 * 1024];
  // The loop runs while nothing has failed: a read error records its fault and breaks, end of file
  // breaks, and EINTR retries the read.
  while (copied) {
    const ssize_t n = ::read(in->fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) copied = err(from.string() + ": " + os_error_text(errno));
    if (n <= 0) break;
    if (int e = write_all_fd(out->get(), std::string_view(buffer, static_cast<std::size_t>(n))))
      copied = err(to.string() + ": " + os_error_text(e));
  }
  // An empty write leaves only the fsync and a checked close of the copy.
  if (copied) copied = write_all_sync(*out, {});
  if (!copied) ::unlink(to.c_str());
  return copied;
}

}  // namespace mir
