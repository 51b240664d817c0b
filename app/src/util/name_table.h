// The names of a folder in one block of text with an open-addressing table over
// them, each with a one-byte mark: a folder of 100,000 files is held (and read
// again) without 100,000 allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mir {

class NameTable {
 public:
  void clear();
  // For about `names` names of `text` bytes in all.
  void reserve(std::size_t names, std::size_t text);
  void add(std::string_view name, std::uint8_t mark = 0);  // then `build` before `find`
  void build();
  // The name's mark, or null when it was not added.
  const std::uint8_t* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const { return items_.size(); }

 private:
  // 12 bytes a name.
  struct Item {
    std::uint32_t at;
    std::uint32_t hash;  // the low half of the name's hash: its slot and a quick test
    std::uint16_t size;  // a name is at most NAME_MAX (255) bytes
    std::uint8_t mark;
  };
  std::string text_;
  std::vector<Item> items_;
  std::vector<std::uint32_t> slots_;  // item index + 1; 0: free
};

}  // namespace mir
