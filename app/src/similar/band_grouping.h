// The fast form of `similar_groups` (grouping.h), in a file of its own because
// it is built for processors with the popcnt instruction; grouping.cpp calls
// it only where the processor has it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/fingerprint.h"

namespace mir {

// How a pair's bits are counted: one pair at a time, or eight at once where
// the processor has the instructions for it. Both give the same groups.
enum class PairTest { narrow, wide };
PairTest widest_pair_test();

// The ratios must be finite (similar_groups sends any other to the plain walk).
std::vector<std::vector<std::uint32_t>> similar_groups_by_bands(
    std::span<const ImageFingerprint> fingerprints, std::span<const float> ratios, unsigned workers,
    PairTest test = widest_pair_test());

}  // namespace mir
