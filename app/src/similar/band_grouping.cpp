// Finding every joined pair without comparing every pair of a band bucket.
//
// Walk the 21 bands in a fixed order, most selective first (flat title and
// status bars, whose all-zero keys gather a large part of the library, come
// last). A pair within distance 20 is found at the first position p of that
// order where the two agree in the whole band; the bands before it all differ
// by at least one bit. The walk makes sure that every such pair is tested at
// its first position p:
//
// - Small buckets: every pair.
// - Large buckets: pairs whose members both hold the most common key of an
//   earlier band agree there, so they are skipped in bulk.
// - Large buckets late in the order (p > 10): the p earlier bands all differ
//   and at most 20 bits differ in all, so at most 20 − p of them differ by two
//   bits or more; of any 21 − p earlier bands one differs by exactly one bit.
//   Masking bit j of such a band's key gives both members the same value, and
//   they hold different values of bit j. So for 21 − p well-chosen earlier bands
//   and each bit j, members are grouped by the masked key and only members
//   that differ in bit j are compared.
// - Everywhere: two fingerprints whose bit counts differ by more than 20 are
//   more than 20 apart, so members are compared within a window of bit counts.
#include "similar/band_grouping.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "similar/grouping.h"

// After the headers: only this file's own code is built for popcnt.
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("popcnt"))), apply_to = function)
#else
#pragma GCC target("popcnt")
#endif
#endif

namespace mir {
namespace {

constexpr std::size_t kSmallBucket = 64;
constexpr unsigned kKeys = 1u << kStackBandBits;
constexpr unsigned kLatePosition = 10;  // from here on a one-bit band is certain

unsigned distance(const ImageFingerprint& a, const ImageFingerprint& b) {
  return static_cast<unsigned>(__builtin_popcountll(a.words[0] ^ b.words[0]) +
                               __builtin_popcountll(a.words[1] ^ b.words[1]) +
                               __builtin_popcountll(a.words[2] ^ b.words[2]) +
                               __builtin_popcountll(a.words[3] ^ b.words[3]));
}

class BandGrouper {
 public:
  BandGrouper(std::span<const ImageFingerprint> fps, std::span<const float> ratios)
      : fps_(fps), ratios_(ratios), forest_(fps.size()), keys_(fps.size()), bits_(fps.size()) {
    const ImageFingerprint zero{};
    for (std::size_t i = 0; i < fps.size(); ++i) {
      for (unsigned b = 0; b < kStackBands; ++b) keys_[i][b] = static_cast<std::uint16_t>(band_key(fps[i], b));
      bits_[i] = static_cast<std::uint16_t>(distance(fps[i], zero));
    }
  }

  std::vector<std::vector<std::uint32_t>> run() {
    order_bands();
    const auto n = static_cast<std::uint32_t>(fps_.size());
    std::vector<std::uint32_t> sorted(n), start(kKeys + 1), next(kKeys);
    for (unsigned p = 0; p < kStackBands; ++p) {
      const unsigned band = order_[p];
      std::fill(start.begin(), start.end(), 0);
      for (std::uint32_t i = 0; i < n; ++i) ++start[keys_[i][band] + 1];
      for (unsigned k = 0; k < kKeys; ++k) start[k + 1] += start[k];
      std::copy(start.begin(), start.end() - 1, next.begin());
      for (std::uint32_t i = 0; i < n; ++i) sorted[next[keys_[i][band]]++] = i;
      for (unsigned k = 0; k < kKeys; ++k) {
        const std::span<std::uint32_t> bucket(sorted.data() + start[k], start[k + 1] - start[k]);
        if (bucket.size() < 2) continue;
        const std::size_t pairs = bucket.size() * (bucket.size() - 1) / 2;
        if (bucket.size() <= kSmallBucket) {
          all_pairs(bucket);
        } else if (p <= kLatePosition || pairs <= bucket.size() * (kStackBands - p) * kStackBandBits) {
          owned_pairs(bucket, p);
        } else {
          one_bit_pairs(bucket, p);
        }
      }
    }
    return forest_.groups();
  }

 private:
  // Most selective first: the fewest pairs within its buckets.
  void order_bands() {
    std::array<double, kStackBands> pairs{};
    std::vector<std::uint32_t> count(kKeys);
    for (unsigned b = 0; b < kStackBands; ++b) {
      std::fill(count.begin(), count.end(), 0);
      for (const auto& k : keys_) ++count[k[b]];
      for (std::uint32_t c : count) pairs[b] += double(c) * c;
    }
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(), [&](unsigned a, unsigned b) { return pairs[a] < pairs[b]; });
  }

  void test(std::uint32_t x, std::uint32_t y) {
    if (distance(fps_[x], fps_[y]) <= kStackMaxDistance && aspect_close(ratios_[x], ratios_[y]))
      forest_.join(x, y);
  }

  void all_pairs(std::span<const std::uint32_t> set) {
    for (std::size_t a = 0; a < set.size(); ++a)
      for (std::size_t b = a + 1; b < set.size(); ++b) test(set[a], set[b]);
  }

  void sort_by_bits(std::span<std::uint32_t> set) {
    std::sort(set.begin(), set.end(), [&](std::uint32_t a, std::uint32_t b) { return bits_[a] < bits_[b]; });
  }

  // Every pair of one list, within the bit-count window.
  void pairs_within(std::span<std::uint32_t> set) {
    sort_by_bits(set);
    for (std::size_t a = 0; a < set.size(); ++a)
      for (std::size_t b = a + 1; b < set.size() && bits_[set[b]] <= bits_[set[a]] + kStackMaxDistance; ++b)
        test(set[a], set[b]);
  }

  // Every pair across two lists, within the bit-count window.
  void pairs_across(std::span<std::uint32_t> left, std::span<std::uint32_t> right) {
    if (left.empty() || right.empty()) return;
    sort_by_bits(left);
    sort_by_bits(right);
    std::size_t from = 0;
    for (std::uint32_t x : left) {
      while (from < right.size() && bits_[right[from]] + kStackMaxDistance < bits_[x]) ++from;
      for (std::size_t b = from; b < right.size() && bits_[right[b]] <= bits_[x] + kStackMaxDistance; ++b)
        test(x, right[b]);
    }
  }

  // The bucket's pairs, less those whose members both hold the most common
  // key of an earlier band (when a quarter of the bucket or more holds it).
  void owned_pairs(std::span<std::uint32_t> bucket, unsigned p) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_mask(bucket.size());  // mask, member
    for (std::size_t a = 0; a < bucket.size(); ++a) by_mask[a] = {0, bucket[a]};
    std::vector<std::uint32_t> count(kKeys);
    for (unsigned q = 0; q < p; ++q) {
      const unsigned band = order_[q];
      std::fill(count.begin(), count.end(), 0);
      for (std::uint32_t i : bucket) ++count[keys_[i][band]];
      const auto common = static_cast<unsigned>(std::max_element(count.begin(), count.end()) - count.begin());
      if (count[common] * 4 < bucket.size()) continue;
      for (auto& [mask, i] : by_mask) {
        if (keys_[i][band] == common) mask |= 1u << q;
      }
    }
    std::sort(by_mask.begin(), by_mask.end());
    std::vector<std::size_t> start;
    for (std::size_t a = 0; a < by_mask.size(); ++a) {
      if (a == 0 || by_mask[a].first != by_mask[a - 1].first) start.push_back(a);
    }
    start.push_back(by_mask.size());
    std::vector<std::uint32_t> members(bucket.size());
    for (std::size_t a = 0; a < by_mask.size(); ++a) members[a] = by_mask[a].second;
    auto group = [&](std::size_t g) {
      return std::span<std::uint32_t>(members).subspan(start[g], start[g + 1] - start[g]);
    };
    const std::size_t groups = start.size() - 1;
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint32_t mask = by_mask[start[g]].first;
      if (mask == 0) pairs_within(group(g));
      for (std::size_t h = g + 1; h < groups; ++h) {
        if ((mask & by_mask[start[h]].first) == 0) pairs_across(group(g), group(h));
      }
    }
  }

  // A late bucket: pairs that differ by exactly one bit in one of 21 − p
  // earlier bands, those being the earlier bands that split this bucket best.
  void one_bit_pairs(std::span<const std::uint32_t> bucket, unsigned p) {
    std::vector<std::pair<double, unsigned>> spread;  // pairs within the band's keys, band
    std::vector<std::uint32_t> count(kKeys);
    for (unsigned q = 0; q < p; ++q) {
      const unsigned band = order_[q];
      std::fill(count.begin(), count.end(), 0);
      for (std::uint32_t i : bucket) ++count[keys_[i][band]];
      double pairs = 0;
      for (std::uint32_t c : count) pairs += double(c) * c;
      spread.emplace_back(pairs, band);
    }
    std::sort(spread.begin(), spread.end());
    std::vector<std::uint32_t> start(kKeys + 1), next(kKeys), split(kKeys), out(bucket.size());
    for (unsigned t = 0; t < kStackBands - p; ++t) {
      const unsigned band = spread[t].second;
      for (unsigned j = 0; j < kStackBandBits; ++j) {
        const unsigned keep = (kKeys - 1) & ~(1u << j);
        std::fill(start.begin(), start.end(), 0);
        for (std::uint32_t i : bucket) ++start[(keys_[i][band] & keep) + 1];
        for (unsigned k = 0; k < kKeys; ++k) start[k + 1] += start[k];
        std::copy(start.begin(), start.end() - 1, next.begin());
        // Bit j clear first, then set, within each masked key.
        for (std::uint32_t i : bucket) {
          if (!((keys_[i][band] >> j) & 1)) out[next[keys_[i][band] & keep]++] = i;
        }
        std::copy(next.begin(), next.end(), split.begin());
        for (std::uint32_t i : bucket) {
          if ((keys_[i][band] >> j) & 1) out[next[keys_[i][band] & keep]++] = i;
        }
        for (unsigned k = 0; k < kKeys; ++k) {
          if (split[k] == start[k] || split[k] == start[k + 1]) continue;
          pairs_across(std::span<std::uint32_t>(out).subspan(start[k], split[k] - start[k]),
                       std::span<std::uint32_t>(out).subspan(split[k], start[k + 1] - split[k]));
        }
      }
    }
  }

  std::span<const ImageFingerprint> fps_;
  std::span<const float> ratios_;
  StackForest forest_;
  std::vector<std::array<std::uint16_t, kStackBands>> keys_;
  std::vector<std::uint16_t> bits_;  // set bits of each fingerprint
  std::array<unsigned, kStackBands> order_{};
};

}  // namespace

std::vector<std::vector<std::uint32_t>> similar_groups_by_bands(std::span<const ImageFingerprint> fps,
                                                                std::span<const float> ratios) {
  return BandGrouper(fps, ratios).run();
}

}  // namespace mir

#if defined(__x86_64__) && defined(__clang__)
#pragma clang attribute pop
#endif
