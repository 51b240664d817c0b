/*
 * Keeps a folder's names in one string, with a small record per name giving its offset, hash,
 * length and mark. `build` sizes a power-of-two slot array of at least 16 slots and at least twice
 * the name count, then places each name by linear probing. `find` probes from the name's hash
 * until it reaches a free slot. Names added after `build` cannot be found until `build` runs
 * again.
 */
#include "util/name_table.h"

#include <functional>

namespace mir {

void NameTable::clear() {
  text_.clear();
  items_.clear();
  slots_.clear();
}

void NameTable::reserve(std::size_t names, std::size_t text) {
  items_.reserve(names);
  text_.reserve(text);
}

void NameTable::add(std::string_view name, std::uint8_t mark) {
  items_.push_back(Item{static_cast<std::uint32_t>(text_.size()),
                        static_cast<std::uint32_t>(std::hash<std::string_view>{}(name)),
                        static_cast<std::uint16_t>(name.size()), mark});
  text_.append(name);
}

void NameTable::build() {
  std::size_t size = 16;
  while (size < items_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Example: 5 names give 16 slots; a hash ending in 0x2A starts at slot 10, and goes on to 11
    // if slot 10 is taken.
    std::size_t at = items_[i].hash & (size - 1);
    while (slots_[at]) at = (at + 1) & (size - 1);
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

const std::uint8_t* NameTable::find(std::string_view name) const {
  // Before any `build` there are no slots, and no name is found.
  if (slots_.empty()) return nullptr;
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at]; at = (at + 1) & mask) {
    const Item& item = items_[slots_[at] - 1];
    if (item.hash == hash && std::string_view(text_).substr(item.at, item.size) == name) return &item.mark;
  }
  return nullptr;
}

}  // namespace mir
