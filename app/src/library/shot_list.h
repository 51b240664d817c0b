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
  void add(const Records& records, std::size_t pos);
  std::optional<std::size_t> find(const Records& records, IndexKey key) const;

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
  void insert(const Records& records, std::uint32_t pos);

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
  // Appends a record filled in place by `fill` (a loaded row: its texts are
  // written once, straight into the list) and indexes it, unless `fill`
  // returns false. Equal ids are all kept; the first is the one found.
  template <class Fill>
  bool append_filled(Fill&& fill) {
    Record& r = records_.emplace_back();
    if (!fill(r)) {
      records_.pop_back();
      return false;
    }
    index_last();
    return true;
  }
  // Drops the records whose id is in `ids`, keeping the order of the rest.
  void erase_ids(const std::unordered_set<std::string>& ids);
  void assign(std::vector<Record> records);

 private:
  void reindex();
  void index_last();
  Records records_;
  RecordIndex by_id_{[](const Record& r) { return IndexKey{r.id}; }};
  RecordIndex by_digest_{[](const Record& r) { return IndexKey{r.sha256.key(), r.sha256.packed()}; }};
  RecordIndex by_path_{[](const Record& r) { return IndexKey{r.path}; }};
};

}  // namespace mir
