/*
 * Implements the open-addressing index that maps one record field to the record's position, and
 * the ShotList that keeps three such indexes, by id, digest and path, in step with its records.
 * Each slot holds a position and the high 32 bits of the key's hash, while the low bits pick the
 * starting slot. The table is a power of two in size and at most half full, so every probe reaches
 * an empty slot. Appending indexes only the new position, while erasing or reassigning shifts
 * positions and rebuilds all three indexes.
 */
#include "library/shot_list.h"

#include <bit>
#include <functional>
#include <iterator>

namespace mir {

namespace {

// Adding packed makes a digest key's hash differ by one from that of a text with the same bytes.
std::uint64_t hash_of(IndexKey key) { return std::hash<std::string_view>{}(key.bytes) + key.packed; }

}  // namespace

void RecordIndex::rebuild(const Records& records) {
  grow_for(records.size());
  for (std::size_t pos = 0; pos < records.size(); ++pos)
    insert(records, static_cast<std::uint32_t>(pos), hash(records[pos]));
}

void RecordIndex::reserve(const Records& records, std::size_t count) {
  // For example, a count of 100 with 128 slots gives 200 > 128, so the table regrows to 256 slots.
  if (count * 2 > slots_.size()) regrow(records, count);
}

std::uint64_t RecordIndex::hash(const Record& r) const { return hash_of(key_of_(r)); }

void RecordIndex::prefetch(std::uint64_t h) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)], 1);
}

void RecordIndex::add(const Records& records, std::size_t pos, std::uint64_t h) {
  // Twice the room when full.
  if ((used_ + 1) * 2 > slots_.size()) regrow(records, std::max<std::size_t>(slots_.size(), 8));
  insert(records, static_cast<std::uint32_t>(pos), h);
}

void RecordIndex::regrow(const Records& records, std::size_t count) {
  // The keys are read again from the records.
  auto old = std::move(slots_);
  grow_for(count);
  for (const Slot& s : old) {
    if (s.pos != kEmpty) insert(records, s.pos, hash(records[s.pos]));
  }
}

void RecordIndex::insert(const Records& records, std::uint32_t pos, std::uint64_t h) {
  const IndexKey key = key_of_(records[pos]);
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  // The tag is compared first, so most other keys are passed over without reading their records.
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.pos == kEmpty) {
      s = Slot{pos, tag};
      ++used_;
      return;
    }
    if (s.tag == tag && key_of_(records[s.pos]) == key) return;  // the first of equal keys stays
  }
}

std::optional<std::size_t> RecordIndex::find(const Records& records, IndexKey key) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash_of(key);
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // An empty slot ends the search, because insert never places a key past one.
    if (s.pos == kEmpty) return std::nullopt;
    if (s.tag == tag && key_of_(records[s.pos]) == key) return s.pos;
  }
}

void RecordIndex::grow_for(std::size_t count) {
  // At most half full keeps the probe runs short.
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, count * 2)), Slot{kEmpty, 0});
  used_ = 0;
}

Record* ShotList::find(std::string_view id) {
  auto pos = by_id_.find(records_, IndexKey{id});
  return pos ? &records_[*pos] : nullptr;
}

const Record* ShotList::find(std::string_view id) const {
  auto pos = by_id_.find(records_, IndexKey{id});
  return pos ? &records_[*pos] : nullptr;
}

bool ShotList::has_digest(const Digest& sha256) const {
  return by_digest_.find(records_, IndexKey{sha256.key(), sha256.packed()}).has_value();
}

bool ShotList::has_path(std::string_view path) const { return by_path_.find(records_, IndexKey{path}).has_value(); }

bool ShotList::push_back(Record r) {
  if (find(r.id)) return false;
  records_.push_back(std::move(r));
  index_last();
  return true;
}

void ShotList::reserve(std::size_t count) {
  records_.reserve(count);
  by_id_.reserve(records_, count);
  by_digest_.reserve(records_, count);
  by_path_.reserve(records_, count);
}

void ShotList::index_last() {
  const std::size_t pos = records_.size() - 1;
  by_id_.add(records_, pos);
  by_digest_.add(records_, pos);
  by_path_.add(records_, pos);
}

void ShotList::erase_ids(const std::unordered_set<std::string>& ids) {
  // Erasing shifts the positions after each dropped record, so every index is rebuilt. An empty
  // set returns before that rebuild.
  if (ids.empty()) return;
  // Looked up by each record's id as it is held, without making a string of it.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::erase_if(records_, [&](const Record& r) { return wanted.contains(r.id.view()); });
  reindex();
}

void ShotList::assign(std::vector<Record> records) {
  records_.assign(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  reindex();
}

void ShotList::reindex() {
  // A database row is unique by id, but equal ids keep the first like a
  // front-to-back search would.
  by_id_.rebuild(records_);
  by_digest_.rebuild(records_);
  by_path_.rebuild(records_);
}

}  // namespace mir
