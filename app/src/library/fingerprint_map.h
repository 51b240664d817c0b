// The stored image fingerprint of each shot that has one, by shot id. A
// library holds one per shot, so they are kept compactly: an id in the form
// the program gives (16 lower-case hex digits) is kept as one 64-bit number
// beside its 32 bytes in one flat table; any other id in a map of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/large_array.h"

namespace mir {

using Fingerprint = std::array<std::uint8_t, 32>;

class FingerprintMap {
 public:
  std::size_t size() const { return entries_.size() + others_.size(); }
  bool empty() const { return size() == 0; }
  void reserve(std::size_t count);

  const Fingerprint* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // The id's fingerprint, added as all zero bytes when it had none.
  Fingerprint& operator[](std::string_view id);
  // False when the id had none.
  bool erase(std::string_view id);
  // Asks for the memory where `id` would be looked up, ahead of a look-up or
  // add a little later (many adds in a row wait on memory otherwise).
  void prefetch(std::string_view id) const;

 private:
  struct Entry {
    std::uint64_t key;
    Fingerprint fp;
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  // Where `key` is in slots_, or the empty slot where it would go.
  std::size_t slot_of(std::uint64_t key) const;
  void rehash(std::size_t room);

  std::vector<Entry, LargeArrayAllocator<Entry>> entries_;  // in no particular order
  std::vector<std::uint32_t, LargeArrayAllocator<std::uint32_t>> slots_;  // positions in entries_
  std::unordered_map<std::string, Fingerprint> others_;
};

}  // namespace mir
