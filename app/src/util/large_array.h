// An allocator for the few arrays that hold a whole library (its records, their
// indexes): a block of 2 MiB or more is mapped on its own, aligned to 2 MiB and
// offered huge pages, so that filling it takes a page fault per 2 MiB instead
// of one per 4 KiB (on a virtual machine each fault can cost tens of µs).
// Smaller blocks come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

namespace mir {

namespace large_array {
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
void* allocate(std::size_t bytes);
void deallocate(void* p, std::size_t bytes) noexcept;
// What the blocks mapped on their own hold now (for measurements).
std::size_t mapped_bytes();
}  // namespace large_array

template <class T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(large_array::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { large_array::deallocate(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace mir
