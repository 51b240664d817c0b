#include "similar/grouping.h"

#include "similar/band_grouping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace mir {

unsigned fingerprint_distance(const ImageFingerprint& a, const ImageFingerprint& b) {
  unsigned d = 0;
  for (int w = 0; w < 4; ++w) d += static_cast<unsigned>(std::popcount(a.words[w] ^ b.words[w]));
  return d;
}

std::uint32_t band_key(const ImageFingerprint& fp, unsigned band) {
  std::uint32_t key = 0;
  for (unsigned j = 0; j < kStackBandBits; ++j) key |= std::uint32_t{fp.bit(kStackBandBits * band + j)} << j;
  return key;
}

StackForest::StackForest(std::size_t n) : parent_(n) {
  for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
}

std::vector<std::vector<std::uint32_t>> StackForest::groups() {
  const auto n = static_cast<std::uint32_t>(parent_.size());
  // Slot of each root in the output, in order of the root's smallest member.
  std::vector<std::uint32_t> slot(n, UINT32_MAX), size(n, 0);
  std::vector<std::uint32_t> roots(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    roots[i] = root(i);
    ++size[roots[i]];
  }
  std::vector<std::vector<std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t r = roots[i];
    if (size[r] < 2) continue;
    if (slot[r] == UINT32_MAX) {
      slot[r] = static_cast<std::uint32_t>(out.size());
      out.emplace_back().reserve(size[r]);
    }
    out[slot[r]].push_back(i);  // ascending, since i grows
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> similar_groups_plain(
    std::span<const ImageFingerprint> fps, std::span<const float> ratios) {
  StackForest forest(fps.size());
  for (unsigned band = 0; band < kStackBands; ++band) {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> buckets;
    for (std::uint32_t i = 0; i < fps.size(); ++i) buckets[band_key(fps[i], band)].push_back(i);
    for (const auto& [key, list] : buckets) {
      for (std::size_t a = 0; a < list.size(); ++a) {
        for (std::size_t b = a + 1; b < list.size(); ++b) {
          const std::uint32_t x = list[a], y = list[b];
          if (forest.root(x) == forest.root(y)) continue;
          if (!aspect_close(ratios[x], ratios[y])) continue;
          if (fingerprint_distance(fps[x], fps[y]) > kStackMaxDistance) continue;
          forest.join(x, y);
        }
      }
    }
  }
  return forest.groups();
}

std::vector<std::vector<std::uint32_t>> similar_groups(std::span<const ImageFingerprint> fps,
                                                       std::span<const float> ratios, unsigned workers) {
#if defined(__x86_64__)
  // The fast form counts bits with the popcnt instruction; a processor
  // without it gets the plain walk, which gives the same groups.
  if (!__builtin_cpu_supports("popcnt")) return similar_groups_plain(fps, ratios);
#endif
  // The fast form sorts by ratio and bounds the aspect test by a window; both
  // need finite ratios (a shot's own always are).
  if (!std::all_of(ratios.begin(), ratios.end(), [](float r) { return std::isfinite(r); }))
    return similar_groups_plain(fps, ratios);
  return similar_groups_by_bands(fps, ratios, workers);
}

}  // namespace mir
