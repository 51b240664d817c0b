/*
 * Answers whether a path exists from cached listings of a few folders, falling back to stat when
 * the cache cannot tell. Each folder is read whole into a NameTable together with a stamp of its
 * directory (device, inode, modification and change times) and a flag for whether that stamp was
 * old enough to trust. `refresh` compares each folder's stamp with the directory now and reads
 * again any folder that differs or never settled, bumping `version_`. `exists` asks `known` first
 * and calls `on_disk` only when `known` gives no answer.
 */
#include "util/dir_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace mir {

namespace {

std::int64_t ns_of(const timespec& t) {
  // Example: tv_sec 3 and tv_nsec 5 give 3,000,000,005 ns.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool DirIndex::Stamp::operator==(const Stamp& o) const {
  // Device and inode tell a folder replaced by another at the same path; both times must also
  // match to the nanosecond.
  return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

std::optional<DirIndex::Stamp> DirIndex::stamp_of(const std::string& path) {
  struct stat st{};
  // A folder that cannot be stat'ed gets no stamp, so `unchanged` is false for it and every
  // `refresh` reads it again.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

void DirIndex::read(Folder& f) const {
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  // The stamp is taken before the read: a change during the read shows as a
  // newer stamp next time.
  f.stamp = stamp_of(f.path);
  // Reset first, so a folder that fails to open is left empty, unreadable and unsettled;
  // `folder_of` then skips it and its paths go to stat.
  f.names.clear();
  f.readable = false;
  f.settled = false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(f.path.c_str()), ::closedir);
  if (!dir) return;
  f.readable = true;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Links may dangle and unknown types need a look: stat decides for them.
    f.names.add(name, (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ? kLink : kPlain);
  }
  // Needed before any `find`; an empty directory still gets 16 free slots.
  f.names.build();
  if (f.stamp) {
    std::int64_t latest = std::max(ns_of(f.stamp->mtime), ns_of(f.stamp->ctime));
    // Example: latest stamp at 10.0 s, clock at 13.0 s, settle 2 s gives 3 s > 2 s, so it is
    // settled; a clock at 11.5 s is not, and the next `refresh` reads it again.
    f.settled = ns_of(before) - latest > settle_ns_;
  }
}

void DirIndex::add_folder(const std::filesystem::path& folder) {
  folders_.push_back(Folder{folder.string(), {}, false, std::nullopt, false});
  read(folders_.back());
  ++version_;
}

bool DirIndex::unchanged(const Folder& f) {
  // An unsettled folder counts as changed, whatever its stamp says now.
  return f.settled && f.stamp && stamp_of(f.path) == f.stamp;
}

bool DirIndex::refresh() {
  bool again = false;
  for (auto& f : folders_) {
    if (unchanged(f)) continue;
    read(f);
    again = true;
  }
  if (again) ++version_;
  return again;
}

bool DirIndex::current() const {
  return std::all_of(folders_.begin(), folders_.end(), unchanged);
}

const DirIndex::Folder* DirIndex::folder_of(std::string_view parent) const {
  for (const auto& f : folders_) {
    // Only an exact string match on the parent, with no trailing slash.
    if (f.readable && f.path == parent) return &f;
  }
  return nullptr;
}

std::optional<bool> DirIndex::known(std::string_view path) const {
  auto slash = path.rfind('/');
  // A path with no slash, or only the leading one ("/a"), has no parent folder that the index can
  // hold.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const Folder* f = folder_of(path.substr(0, slash));
  if (!f) return std::nullopt;
  const std::uint8_t* mark = f->names.find(path.substr(slash + 1));
  // Absent from a folder that was read: false without a system call.
  if (!mark) return false;
  if (*mark == kPlain) return true;
  // A link or an entry of untold kind may dangle or be anything, so only stat can tell.
  return std::nullopt;
}

bool DirIndex::on_disk(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool DirIndex::exists(std::string_view path) const {
  if (auto k = known(path)) return *k;
  return on_disk(path);
}

}  // namespace mir
