/*
 * Keeps a 32-byte fingerprint per shot id in one of two stores. An id of exactly 16 lower-case hex
 * digits is packed into a 64-bit key and stored in `entries_`, which is reached through `slots_`,
 * an open-addressing table with linear probing. Any other id goes to `others_`. Once `slots_` is
 * used, its size is a power of two of at least 16 and at least twice the number of entries, so
 * every probe ends at an empty slot. A pointer or reference from `find` or `operator[]` points
 * into `entries_`, which later adds and erases may move.
 */
#include "library/fingerprint_map.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace mir {

namespace {

// The number an id of 16 lower-case hex digits spells; none for any other id.
std::optional<std::uint64_t> packed_id(std::string_view id) {
  // Upper-case hex digits or any other length send the id to `others_`, so "00000000000000FF" and
  // "00000000000000ff" are different ids; the latter packs to 255.
  if (id.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Each digit adds four bits, so 16 digits fill exactly 64 bits.
    v = v << 4 | digit;
  }
  return v;
}

// Mixes the high bits into the low ones, then keeps the low bits; `mask` must be the table size
// minus one, with the size a power of two.
std::size_t home_of(std::uint64_t key, std::size_t mask) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}

}  // namespace

void FingerprintMap::reserve(std::size_t count) {
  entries_.reserve(count);
  // Grows only when `count` packed ids would fill more than half the slots; `entries_` is reserved
  // for ids that may end up in `others_` as well.
  if (count * 2 > slots_.size()) rehash(count);
}

std::size_t FingerprintMap::slot_of(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  // The loop ends because the table is never full; callers must make sure `slots_` is non-empty
  // first.
  for (std::size_t i = home_of(key, mask);; i = (i + 1) & mask) {
    if (slots_[i] == kEmpty || entries_[slots_[i]].key == key) return i;
  }
}

void FingerprintMap::rehash(std::size_t room) {
  // At most half full keeps the probe runs short.
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, room * 2)), kEmpty);
  // Keys are unique, so each `slot_of` here lands on an empty slot; the order of `entries_` is
  // kept, so positions stay valid.
  for (std::size_t e = 0; e < entries_.size(); ++e) slots_[slot_of(entries_[e].key)] = static_cast<std::uint32_t>(e);
}

const Fingerprint* FingerprintMap::find(std::string_view id) const {
  const auto key = packed_id(id);
  if (!key) {
    auto it = others_.find(std::string(id));
    return it == others_.end() ? nullptr : &it->second;
  }
  // With no slots, `slot_of` would take a mask from size 0, so nothing packed can be found.
  if (slots_.empty()) return nullptr;
  const std::uint32_t e = slots_[slot_of(*key)];
  return e == kEmpty ? nullptr : &entries_[e].fp;
}

Fingerprint& FingerprintMap::operator[](std::string_view id) {
  const auto key = packed_id(id);
  if (!key) return others_[std::string(id)];
  // Doubles before probing: 8 entries in 16 slots gives 9 * 2 > 16, so rehash(16) makes 32 slots;
  // the first add makes 16.
  if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max(entries_.size() + 1, slots_.size()));
  const std::size_t i = slot_of(*key);
  if (slots_[i] == kEmpty) {
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{*key, {}});
  }
  return entries_[slots_[i]].fp;
}

void FingerprintMap::prefetch(std::string_view id) const {
  const auto key = packed_id(id);
  if (!key || slots_.empty()) return;
  // Only the home slot is fetched, with a write hint, because an add writes it.
  __builtin_prefetch(&slots_[home_of(*key, slots_.size() - 1)], 1);
}

bool FingerprintMap::erase(std::string_view id) {
  const auto key = packed_id(id);
  if (!key) return others_.erase(std::string(id)) > 0;
  if (slots_.empty()) return false;
  const std::size_t at = slot_of(*key);
  const std::uint32_t e = slots_[at];
  if (e == kEmpty) return false;
  // The last entry fills the erased one's place.
  const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
  if (e != last) {
    // The slot that points at the last entry is repointed before the copy and the `pop_back`.
    slots_[slot_of(entries_[last].key)] = e;
    entries_[e] = entries_[last];
  }
  entries_.pop_back();
  // Later slots of the same probe run move back into the hole, so that no
  // search stops early at it.
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = at;
  for (std::size_t j = (at + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
    const std::size_t home = home_of(entries_[slots_[j]].key, mask);
    // An entry moves only when its home is not cyclically between the hole and j. With mask 15,
    // hole 3 and j 5, home 2 gives 3 >= 2 (it moves), while home 4 gives 1 < 2 (it stays).
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  // The last slot left vacant is the one that ends up empty.
  slots_[hole] = kEmpty;
  return true;
}

}  // namespace mir
