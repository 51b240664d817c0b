// The shot list's JSON text kept between listings. Listing 100,000 shots
// otherwise reads both folders again and writes every view anew on each call.
// The page's own listing is the shot table (library/shot_table.h), which keeps
// only the folder index: the texts are made for `list_shots` alone, when asked.
//
// Each shot keeps its view's text without the values that change with the time
// or the settings (days_left, trash_left, cleanup, guarded), which are written
// anew at every listing. A shot's text is made again as soon as any field it
// was made from differs: each entry keeps those fields in a compact form and
// compares them with the record at every listing, so the cache never depends on
// the many writers of a record telling it about their changes. The folder
// index is read again when a folder's directory changed (see DirIndex).
//
// Lives in the `LibraryState` and is used with the library lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/state.h"
#include "library/views.h"
#include "util/dir_index.h"

namespace mir {

class ShotListCache {
 public:
  // `settle_ns`: how long after a folder's change its stamp can be trusted (DirIndex).
  explicit ShotListCache(std::int64_t settle_ns = DirIndex::kSettleNs) : settle_ns_(settle_ns) {}

  // Appends to `out` exactly what `shot_list_json` writes for the same state
  // and time, and hands missing thumbnails to `remaker` as it does.
  void write(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker,
             std::string& out);
  // The same shots in the same order as the shot table (library/shot_table.h),
  // with the folder index kept between listings but no texts kept per shot;
  // with `first`, only the first that many shots of the list (their files
  // looked at one by one while the index is not read or not current).
  void write_table(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker,
                   std::string& out, std::optional<std::size_t> first = std::nullopt);

  // Both folders of a library, read without the lock.
  static DirIndex read_folders(const std::filesystem::path& library,
                               std::int64_t settle_ns = DirIndex::kSettleNs);
  // Takes `index` as the folder index while there is none for `library`.
  void adopt_index(const std::filesystem::path& library, DirIndex index);

 private:
  struct Entry {
    // key | thumbnail path | view text without the time and guard values
    std::string blob;
    std::uint32_t key_len = 0;
    std::uint32_t thumb_len = 0;
    std::uint32_t time_at = 0;   // in the text: where days_left..cleanup go
    std::uint32_t guard_at = 0;  // in the text: where guarded goes
    std::uint64_t checked = 0;   // index version of the file checks below; 0: ask again
    bool listed = false;         // the image file exists
    bool thumb_present = false;

    std::string_view key() const { return std::string_view(blob).substr(0, key_len); }
    std::string_view thumb() const { return std::string_view(blob).substr(key_len, thumb_len); }
    std::string_view text() const { return std::string_view(blob).substr(key_len + thumb_len); }
  };

  // Starts anew for another library.
  void follow_library(const std::filesystem::path& library);
  // Entries for the state's library, one per shot.
  void follow(const LibraryState& state);
  // The folder index of the state's library, read or brought up to date.
  void index_files();
  void realign(const LibraryState& state);
  // The shot's entry, made again when its record changed.
  Entry& entry(const LibraryState& state, std::size_t i, std::int64_t now);
  void make(Entry& e, const LibraryState& state, const Record& r, std::int64_t now);
  void check_files(Entry& e, const Record& r);
  // The shot table of the first `first` shots, each file asked of the disk.
  void write_head(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker,
                  std::string& out, std::size_t first);
  // order_ newest first; shots of the same time in the order of the shot list.
  void sort_order();

  std::int64_t settle_ns_;
  std::filesystem::path library_;
  DirIndex files_;
  bool indexed_ = false;  // files_ holds the library's folders
  std::vector<Entry> entries_;  // one per shot, in the order of the shot list
  // The file checks of the shot table's listing, one per shot in the order of
  // the shot list: the shot's path and id hashed, the index version they hold for.
  struct Seen {
    std::uint64_t key = 0;
    std::uint64_t version = 0;  // 0: ask again
    bool listed = false;
    bool thumb_present = false;
  };
  std::vector<Seen> seen_;
  std::string key_;             // the current record's key, reused
  std::vector<std::pair<std::int64_t, std::uint32_t>> order_;  // ts, shot index
};

// The record's fields that a view's cached text is made from, in a compact form.
void append_view_key(std::string& key, const Record& r);

// Reads the library's folders for the first listing, off the lock: run on a
// thread of its own at start.
void prepare_shot_list(const SharedLibrary& lib);

}  // namespace mir
