// Which shots are near-identical: two shots are joined when their fingerprints
// differ in at most 20 of 256 bits and their aspect ratios differ by at most 4 %
// of the larger one; the groups are the connected parts of that relation.
//
// The definition compares only pairs that agree in all 12 bits of at least one
// of 21 bands (bits 12·b … 12·b + 11). Since 20 differing bits can touch at most
// 20 of the 21 bands, every pair within distance 20 shares a band anyway: the
// band rule never hides a pair, and the groups are exactly those of the
// distance and aspect tests alone. `similar_groups` gives exactly those
// groups without comparing all pairs of a huge band bucket (band_grouping.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "image/fingerprint.h"

namespace mir {

inline constexpr unsigned kStackBands = 21;
inline constexpr unsigned kStackBandBits = 12;
inline constexpr unsigned kStackMaxDistance = 20;
// Threads a stacks request uses at most (never more than the processors):
// the request is a short burst that the user waits for. The band walk, most
// of the work, takes up to 8; the copy of the candidates and the look at the
// members' files, a few milliseconds each, up to 4 (more cost more to start
// than they save).
inline constexpr unsigned kStackWorkers = 8;
inline constexpr unsigned kStackSideWorkers = 4;

// |a − b| ≤ 0.04 × max(a, b), in single precision. Inline: it is the first
// test of every compared pair.
inline constexpr float kStackAspectShare = 0.04f;
inline bool aspect_close(float a, float b) {
  const float diff = a > b ? a - b : b - a;
  return diff <= kStackAspectShare * (a < b ? b : a);
}
unsigned fingerprint_distance(const ImageFingerprint& a, const ImageFingerprint& b);
// The 12-bit key of band b: bit j is fingerprint bit 12·b + j.
std::uint32_t band_key(const ImageFingerprint& fp, unsigned band);

// Union-find over candidate indexes with path halving.
class StackForest {
 public:
  explicit StackForest(std::size_t n);
  std::uint32_t root(std::uint32_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  // Makes a's and b's groups one; false when they were one group already.
  bool join(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = root(a);
    return join_root(ra, b) != ra;
  }
  // join(a, b) where `top` is root(a), which a loop joining many shots to the
  // same one need find only once; the root of the joined group. The lower
  // root stays: a large group keeps its root, so a root noted earlier is
  // still one more often.
  std::uint32_t join_root(std::uint32_t top, std::uint32_t b) {
    const std::uint32_t rb = root(b);
    if (rb == top) return top;
    const auto [low, high] = std::minmax(top, rb);
    parent_[high] = low;
    return low;
  }
  // Groups of at least 2, each ascending, ordered by their smallest index.
  std::vector<std::vector<std::uint32_t>> groups();

 private:
  std::vector<std::uint32_t> parent_;
};

// The groups of candidates 0 … n−1 (fingerprints[i], ratios[i]): each ascending,
// at least 2 members, ordered by their smallest index. The walk's threads are
// at most `workers` and the processors; the groups do not depend on them.
std::vector<std::vector<std::uint32_t>> similar_groups(std::span<const ImageFingerprint> fingerprints,
                                                       std::span<const float> ratios,
                                                       unsigned workers = kStackWorkers);

// The same groups by the plain band walk: every pair of every band bucket.
// Quadratic in the size of a bucket; the reference the fast form is checked
// and measured against.
std::vector<std::vector<std::uint32_t>> similar_groups_plain(
    std::span<const ImageFingerprint> fingerprints, std::span<const float> ratios);

}  // namespace mir
