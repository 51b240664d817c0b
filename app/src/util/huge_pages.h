// Large buffers that are written once and then read a few times (a decoded
// picture) cost a page fault for every 4 KiB when first written; on a busy or
// virtualised machine those faults take longer than the decoding that fills
// them. Where the system gives transparent huge pages on request, asking for
// them makes it one fault per 2 MiB.
#pragma once

#include <cstddef>

namespace mir {

// A hint for the pages of [data, data + bytes) not yet touched; small buffers
// are left alone, and a system without huge pages ignores it.
void prefer_huge_pages(const void* data, std::size_t bytes);

}  // namespace mir
