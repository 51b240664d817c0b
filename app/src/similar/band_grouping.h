// The fast form of `similar_groups` (grouping.h), in a file of its own because
// it is built for processors with the popcnt instruction; grouping.cpp calls
// it only where the processor has it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/fingerprint.h"

namespace mir {

// The ratios must be finite (similar_groups sends any other to the plain walk).
std::vector<std::vector<std::uint32_t>> similar_groups_by_bands(
    std::span<const ImageFingerprint> fingerprints, std::span<const float> ratios, unsigned workers);

}  // namespace mir
