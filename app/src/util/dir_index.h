// Existence checks for many files of a few folders: one directory read instead
// of a stat per file. Listing 100,000 shots would otherwise spend most of its
// time in system calls. An index kept between listings reads a folder again only
// when its directory changed: any entry added, removed or renamed changes the
// directory's modification and change times.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/name_table.h"

namespace mir {

class DirIndex {
 public:
  // Time stamps of a directory lag by up to a clock tick, and by two seconds on
  // some file systems: a stamp closer than `settle_ns` to the moment the folder
  // was read may also be the stamp of a change made just after the read.
  static constexpr std::int64_t kSettleNs = 2'000'000'000;
  explicit DirIndex(std::int64_t settle_ns = kSettleNs) : settle_ns_(settle_ns) {}

  // Reads `folder` once; an unreadable folder leaves every check to stat (and
  // is tried again by `refresh`).
  void add_folder(const std::filesystem::path& folder);
  // Same answer as stat() succeeding on `path`.
  bool exists(std::string_view path) const;
  // The same asked of the file system itself, for a file of a folder that
  // may have changed since it was read.
  static bool on_disk(std::string_view path);
  // The index's answer without a system call, or none when only stat can tell
  // (a link, an unknown entry type, a folder that is not indexed).
  std::optional<bool> known(std::string_view path) const;

  // Reads again every folder whose directory differs from when it was read, or
  // whose last change was too close to that read to tell a later one apart
  // (time stamps are coarse). Answers whether anything was read again.
  bool refresh();
  // Whether `refresh` would read nothing again: the answers hold for the
  // folders as they are now.
  bool current() const;
  // Changes whenever a folder is read again: answers of `known` stay good while
  // it stays the same.
  std::uint64_t version() const { return version_; }

 private:
  // Each name's mark: 0 a plain entry, 1 a link or an entry of untold kind.
  static constexpr std::uint8_t kPlain = 0, kLink = 1;
  // What the directory looked like when it was read.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const;
  };
  struct Folder {
    std::string path;  // no trailing slash
    NameTable names;
    bool readable = false;
    std::optional<Stamp> stamp;  // none: could not be taken
    bool settled = false;        // a later change must show in the stamp
  };
  static std::optional<Stamp> stamp_of(const std::string& path);
  static bool unchanged(const Folder& f);
  void read(Folder& f) const;
  const Folder* folder_of(std::string_view parent) const;

  std::vector<Folder> folders_;  // a few folders: a linear look is fastest
  std::int64_t settle_ns_;
  std::uint64_t version_ = 0;
};

}  // namespace mir
