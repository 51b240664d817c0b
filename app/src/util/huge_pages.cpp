#include "util/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace mir {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kWorthIt = std::size_t{32} << 20;
}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
  if (bytes < kWorthIt) return;
  // Only whole huge pages inside the buffer: never advice on a neighbour's memory.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace mir
