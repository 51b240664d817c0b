// Whole-file reads and crash-safe writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
// reader sees the old file or the new one, never half of one. Whatever stood at
// `tmp` (an earlier run's leftover, a link, a FIFO) is cleared away first and the
// file made anew, so a private mode holds whatever was there. On failure the
// target is unchanged and `tmp` is gone.
Status write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& target,
                      std::string_view bytes, unsigned mode = kPrivateFileMode);

// Creates `path` exclusively (never replaces anything), writes and syncs it; a
// failed write removes the file again.
Status write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                            unsigned mode = kPrivateFileMode);

// Creates `dir` and its missing parents, each new folder 0700. Folders that
// exist keep their mode: one the user made (and may share) is never narrowed.
Status make_private_dirs(const std::filesystem::path& dir);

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

// Renames `from` to `to` unless something stands there already: 0, EEXIST, or
// the errno of another failure. Where the file system has no such rename, it
// looks first; only another program could take the name in between.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Text of the last OS error, as strerror gives it.
std::string os_error_text(int errnum);

// What a file entry is, as the logs name it ("канал (FIFO)", "тека", ...), from
// st_mode & S_IFMT.
std::string entry_kind_text(unsigned file_type);

// ---- reading ----------------------------------------------------------------
// Every file the programs read goes through here, since any name they read may
// have been replaced by something that is not a file: only a regular file is
// taken. It is opened without blocking (a FIFO or a device under an expected
// name costs an error, never a wait), its kind is checked on the open
// descriptor (nothing can be swapped in between), and no more than the
// caller's limit is read, however large the file is or grows while it is read.

// Whether a symbolic link at the path is followed. A place that is the
// programs' own (the inbox, the library's metadata folder) refuses links: only
// the programs write there, and a planted link must not make them read, move
// or delete something else.
enum class Links { Follow, Refuse };

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

// Why a file was not taken.
struct FileFault {
  enum class Kind { System, NotRegular, Link, TooLarge } kind = Kind::System;
  int errnum = 0;            // System: the errno
  unsigned file_type = 0;    // NotRegular: st_mode & S_IFMT
  std::uint64_t limit = 0;   // TooLarge: the caller's limit

  // A clear text: the system's message, or what the file is instead.
  std::string text() const;
};

// A regular file, open for reading.
struct OpenFile {
  UniqueFd fd;
  std::uint64_t size = 0;     // as the open file reported it
  std::int64_t mtime_ns = 0;  // last modification, ns since 1970 (may be negative)
};

// A whole file's bytes, with what the open file reported.
struct FileBytes {
  std::string bytes;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Either the value or why not; a small variant so that callers can tell a
// missing file from one that is no file at all.
template <class T>
struct FileResult {
  std::optional<T> value;
  FileFault fault;
  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
};

// Opens `path` for reading: a regular file only, with `links` at its last
// component. Neither blocks nor reads anything.
FileResult<OpenFile> open_regular_file(const std::filesystem::path& path, Links links);

// Reads an open file to its end, at most `max_bytes`: a
// file larger than that, or one that grows past it while it is read, is
// refused, never cut.
FileResult<FileBytes> read_open_file(const OpenFile& file, std::uint64_t max_bytes);

// open_regular_file, then read_open_file.
FileResult<FileBytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                        Links links);

// The same for callers that need only the bytes or the fault's text.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                              Links links);

// ---- writing ----------------------------------------------------------------
// Every name the programs write by in their folders (a temporary or ".part"
// file, an answer, the heartbeat, a log) may have been replaced by something
// that is no file: a link would make them write, truncate or chmod whatever it
// names, a FIFO would hold them until a reader came. So they write only into a
// regular file, opened without following a link and without waiting.

// How a file is opened for writing.
enum class WriteOpen {
  New,      // made anew: anything standing there refuses the open
  Replace,  // made, or a regular file there emptied
  Append,   // made, or a regular file there written at its end
};

// Opens `path` for writing; a new file gets `mode` less the umask. A link at
// the path (the system's ELOOP) and anything that is no regular file are
// refused at once, unopened: a device is never opened, a FIFO never waited on.
// A regular file is emptied only once it is known to be one.
FileResult<UniqueFd> open_for_writing(const std::filesystem::path& path, WriteOpen how,
                                      unsigned mode);

// open_for_writing (Replace or Append) for a name written in place that is
// the programs' own (the heartbeat, a log): what stands there and is no regular
// file makes way (clear_away) first, so that no link, FIFO or folder planted
// there silences it for good.
FileResult<UniqueFd> open_own_file(const std::filesystem::path& path, WriteOpen how, unsigned mode);

// Moves `entry` aside to "<name>.not-a-file" in its folder (else
// "<name>.not-a-file-2" and so on), never replacing anything; its new name.
Result<std::filesystem::path> move_aside(const std::filesystem::path& entry);

// What clear_away found at a name and did with it.
struct ClearedEntry {
  enum class Kind { Nothing, Removed, MovedAside } kind = Kind::Nothing;
  unsigned file_type = 0;       // st_mode & S_IFMT of what stood there
  std::filesystem::path aside;  // MovedAside: its new name
};

// Rids `path`, a name of the programs' own, of whatever stands there before a
// file is made under it (a temporary name) or when the entry must go (a job
// that cannot be moved). A regular file, a link (the link itself, never what it
// names), a FIFO or a socket is removed; a folder or a device node is moved
// aside with its content, as only someone who meant it makes one.
Result<ClearedEntry> clear_away(const std::filesystem::path& path);

// Copies the regular file `from` (a link there is refused) to `to`, a name of
// the programs' own cleared first, made anew with exactly `mode` and synced. A
// failure leaves nothing at `to`.
Status copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         unsigned mode);

}  // namespace mir
