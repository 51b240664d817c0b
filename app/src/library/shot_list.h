// The shots in load order (new ones appended), with indexes by id, digest and
// path beside them. The indexes hold positions, not copies of the texts: a
// record's id, path and sha256 never change once it is in the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/record.h"
#include "util/large_array.h"

namespace mir {

// What a record index compares: a text field's bytes, or a digest's (packed
// tells its 32 bytes from a text, so that the two never match).
struct IndexKey {
  std::string_view bytes;
  bool packed = false;
  bool operator==(const IndexKey&) const = default;
};

// Positions in a list of records, found by one field of the record. The
// first record of equal keys is the one found. Open addressing, 8 bytes a slot.
class RecordIndex {
 public:
  using Records = std::vector<Record, LargeArrayAllocator<Record>>;
  using KeyOf = IndexKey (*)(const Record&);
  explicit RecordIndex(KeyOf key_of) : key_of_(key_of) {}

  void rebuild(const Records& records);
  // Room for `count` keys without growing; the keys present stay.
  void reserve(const Records& records, std::size_t count);
  // Adds records[pos] unless a record with its key is in the index already.
  void add(const Records& records, std::size_t pos) { add(records, pos, hash(records[pos])); }
  std::optional<std::size_t> find(const Records& records, IndexKey key) const;

  // The same in two steps, for many records in a row: `hash` and `prefetch`
  // one record, then `add` it once other work has hidden the memory's delay.
  std::uint64_t hash(const Record& r) const;
  void prefetch(std::uint64_t hash) const;
  void add(const Records& records, std::size_t pos, std::uint64_t hash);

 private:
  struct Slot {
    std::uint32_t pos;
    std::uint32_t tag;  // high half of the key's hash
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  // Empties the table, with room for `count` keys.
  void grow_for(std::size_t count);
  // Room for `count` keys, the keys present placed again.
  void regrow(const Records& records, std::size_t count);
  // Places records[pos] unless a record with its key is placed already.
  void insert(const Records& records, std::uint32_t pos, std::uint64_t hash);

  KeyOf key_of_;
  std::vector<Slot, LargeArrayAllocator<Slot>> slots_;
  std::size_t used_ = 0;
};

class ShotList {
 public:
  using Records = RecordIndex::Records;
  ShotList() = default;
  explicit ShotList(Records records) : records_(std::move(records)) { reindex(); }
  explicit ShotList(std::vector<Record> records) { assign(std::move(records)); }
  ShotList(ShotList&&) noexcept = default;
  ShotList& operator=(ShotList&&) noexcept = default;

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  Record& operator[](std::size_t i) { return records_[i]; }
  const Record& operator[](std::size_t i) const { return records_[i]; }
  const Records& records() const { return records_; }

  Record* find(std::string_view id);
  const Record* find(std::string_view id) const;
  // Whether a shot has this sha256 (the duplicate test of new pictures).
  bool has_digest(const Digest& sha256) const;
  // Whether a shot has exactly this path.
  bool has_path(std::string_view path) const;

  // Appends; a record whose id is already present is refused (false).
  bool push_back(Record r);
  // Room for `count` records and their keys.
  void reserve(std::size_t count);

  class Loader;
  // Drops the records whose id is in `ids`, keeping the order of the rest.
  void erase_ids(const std::unordered_set<std::string>& ids);
  void assign(std::vector<Record> records);

 private:
  void reindex();
  void index_last();
  friend class Loader;
  Records records_;
  RecordIndex by_id_{[](const Record& r) { return IndexKey{r.id}; }};
  RecordIndex by_digest_{[](const Record& r) { return IndexKey{r.sha256.key(), r.sha256.packed()}; }};
  RecordIndex by_path_{[](const Record& r) { return IndexKey{r.path}; }};
};

// Appends loaded rows to a list: each record is filled in place (its texts
// written once, straight into the list) and indexed one row later, so that
// the index slots it needs are fetched from memory while the next row is
// read. The last record is indexed when the loader ends; the list is not to
// be searched before then. Equal ids are all kept; the first is the one found.
class ShotList::Loader {
 public:
  Loader(ShotList& list, std::size_t expected) : list_(list) { list_.reserve(expected); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() { index_waiting(); }

  // Appends a record filled by `fill`, unless `fill` returns false.
  template <class Fill>
  bool append(Fill&& fill) {
    Record& r = list_.records_.emplace_back();
    if (!fill(r)) {
      list_.records_.pop_back();
      return false;
    }
    index_waiting();
    waiting_ = Waiting{list_.records_.size() - 1, list_.by_id_.hash(r), list_.by_digest_.hash(r),
                       list_.by_path_.hash(r)};
    list_.by_id_.prefetch(waiting_->id);
    list_.by_digest_.prefetch(waiting_->digest);
    list_.by_path_.prefetch(waiting_->path);
    return true;
  }

 private:
  struct Waiting {
    std::size_t pos;
    std::uint64_t id, digest, path;
  };
  void index_waiting() {
    if (!waiting_) return;
    list_.by_id_.add(list_.records_, waiting_->pos, waiting_->id);
    list_.by_digest_.add(list_.records_, waiting_->pos, waiting_->digest);
    list_.by_path_.add(list_.records_, waiting_->pos, waiting_->path);
    waiting_.reset();
  }
  ShotList& list_;
  std::optional<Waiting> waiting_;
};

}  // namespace mir
