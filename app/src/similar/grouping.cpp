#include "similar/grouping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>

namespace mir {

bool aspect_close(float a, float b) {
  const float diff = std::fabs(a - b);
  return diff <= 0.04f * std::max(a, b);
}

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

std::uint32_t StackForest::root(std::uint32_t i) {
  while (parent_[i] != i) {
    parent_[i] = parent_[parent_[i]];
    i = parent_[i];
  }
  return i;
}

bool StackForest::join(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = root(a), rb = root(b);
  if (ra == rb) return false;
  parent_[ra] = rb;
  return true;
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

// ---- the fast form --------------------------------------------------------------
//
// A band bucket can hold most of the library: flat title and status bars give
// every such shot the same all-zero bands. Comparing all pairs of it is
// quadratic, so instead the candidates are split recursively by the pigeonhole
// argument above, applied to the bits that still vary:
//
//   solve(S): V = the bits that are not the same in every member of S. Pairs of
//   S differ only inside V. Split V into 21 parts; a pair within distance 20
//   agrees on all of V in at least one part, so it meets again in the bucket of
//   that part's value, and solve(bucket) finds it. A part holds at least one bit
//   of V, so no bucket is all of S and the recursion ends. When V has 20 bits or
//   fewer every pair of S is within distance 20 and only the aspect test is left;
//   small sets compare all their pairs.
//
// Shortcuts keep the work near linear without changing the result: a bucket
// whose members all agree on an earlier part of the same split was handled
// there already; a set whose members are all in one group already has nothing
// left to join; and a dense cluster of near copies is walked instead of split
// (peel_dense).

namespace {

using Bits = std::array<std::uint64_t, 4>;

constexpr unsigned kParts = kStackMaxDistance + 1;
constexpr std::size_t kLeafSize = 48;

class Grouper {
 public:
  Grouper(std::span<const ImageFingerprint> fps, std::span<const float> ratios)
      : fps_(fps), ratios_(ratios), forest_(fps.size()) {}

  void solve(std::span<const std::uint32_t> set, std::span<const Bits> earlier) {
    if (set.size() < 2) return;
    const Bits vary = varying_bits(set);
    for (const Bits& part : earlier) {
      if (!intersects(vary, part)) return;  // every pair agrees on that part: done there
    }
    if (one_group(set)) return;
    const unsigned width = popcount(vary);
    if (width <= kStackMaxDistance) return join_by_aspect(set);
    if (set.size() <= kLeafSize) return join_pairs(set);
    std::vector<std::uint32_t> rest = peel_dense(set);
    if (rest.size() < set.size()) return solve(rest, earlier);
    split(set, vary, width);
  }

  StackForest& forest() { return forest_; }

 private:
  static bool intersects(const Bits& a, const Bits& b) {
    return ((a[0] & b[0]) | (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3])) != 0;
  }
  static unsigned popcount(const Bits& a) {
    return static_cast<unsigned>(std::popcount(a[0]) + std::popcount(a[1]) + std::popcount(a[2]) +
                                 std::popcount(a[3]));
  }

  Bits varying_bits(std::span<const std::uint32_t> set) const {
    const auto& first = fps_[set[0]].words;
    Bits v{};
    for (std::uint32_t i : set) {
      const auto& w = fps_[i].words;
      v[0] |= w[0] ^ first[0];
      v[1] |= w[1] ^ first[1];
      v[2] |= w[2] ^ first[2];
      v[3] |= w[3] ^ first[3];
    }
    return v;
  }

  bool one_group(std::span<const std::uint32_t> set) {
    const std::uint32_t r = forest_.root(set[0]);
    for (std::uint32_t i : set.subspan(1)) {
      if (forest_.root(i) != r) return false;
    }
    return true;
  }

  void join_pairs(std::span<const std::uint32_t> set) {
    // Local copies: the members lie scattered over the whole candidate list.
    std::array<ImageFingerprint, kLeafSize> fp;
    std::array<float, kLeafSize> ratio;
    for (std::size_t i = 0; i < set.size(); ++i) {
      fp[i] = fps_[set[i]];
      ratio[i] = ratios_[set[i]];
    }
    for (std::size_t a = 0; a < set.size(); ++a) {
      for (std::size_t b = a + 1; b < set.size(); ++b) {
        if (fingerprint_distance(fp[a], fp[b]) > kStackMaxDistance) continue;
        if (!aspect_close(ratio[a], ratio[b])) continue;
        forest_.join(set[a], set[b]);
      }
    }
  }

  // Every pair is within distance: groups by aspect alone. Equal ratios always
  // join; of the others, only ratios less than 6.25 % apart can pass the test.
  void join_by_aspect(std::span<const std::uint32_t> set) {
    std::vector<std::pair<float, std::uint32_t>> by_ratio;
    by_ratio.reserve(set.size());
    for (std::uint32_t i : set) by_ratio.emplace_back(ratios_[i], i);
    std::sort(by_ratio.begin(), by_ratio.end());
    std::vector<std::pair<float, std::uint32_t>> distinct;
    for (std::size_t k = 0; k < by_ratio.size(); ++k) {
      if (k > 0 && by_ratio[k].first == by_ratio[k - 1].first) {
        forest_.join(by_ratio[k].second, by_ratio[k - 1].second);
      } else {
        distinct.push_back(by_ratio[k]);
      }
    }
    for (std::size_t a = 0; a < distinct.size(); ++a) {
      for (std::size_t b = a + 1; b < distinct.size(); ++b) {
        if (distinct[b].first > distinct[a].first * 1.0625f) break;
        if (aspect_close(distinct[a].first, distinct[b].first))
          forest_.join(distinct[a].second, distinct[b].second);
      }
    }
  }

  // Near-copies of one picture are within distance of most of each other, and
  // splitting them helps little: most land in the same bucket of nearly every
  // part, over and over. So while the first member of the set has many close
  // members, its whole group within the set is taken out by a walk from it
  // (exact for the pairs inside the set, which are all this set must handle),
  // and the rest goes on. By the triangle inequality a member at distance a
  // from the first one can only be close to members at distances a ± 20, so
  // each step of the walk looks only there.
  std::vector<std::uint32_t> peel_dense(std::span<const std::uint32_t> set) {
    std::vector<std::uint32_t> cur(set.begin(), set.end());
    std::vector<std::uint16_t> dist;
    while (cur.size() > kLeafSize) {
      // A few probes spread over the set: a dense cluster need not start it.
      bool peeled = false;
      for (std::size_t probe : {std::size_t{0}, cur.size() / 2, cur.size() / 4}) {
        std::swap(cur[0], cur[probe]);
        const ImageFingerprint& pivot = fps_[cur[0]];
        dist.resize(cur.size());
        std::size_t close = 0;
        for (std::size_t i = 0; i < cur.size(); ++i) {
          dist[i] = static_cast<std::uint16_t>(fingerprint_distance(pivot, fps_[cur[i]]));
          close += dist[i] <= kStackMaxDistance;
        }
        if (close * 8 < cur.size()) continue;
        cur = peel_component(cur, dist);
        peeled = true;
        break;
      }
      if (!peeled) break;
    }
    return cur;
  }

  // Joins the group of cur[0] within `cur`; answers the members outside it.
  std::vector<std::uint32_t> peel_component(const std::vector<std::uint32_t>& cur,
                                            const std::vector<std::uint16_t>& dist) {
    std::array<std::vector<std::uint32_t>, 257> by_dist;
    for (std::uint32_t i = 1; i < cur.size(); ++i) by_dist[dist[i]].push_back(i);
    std::vector<char> taken(cur.size(), 0);
    std::vector<std::uint32_t> queue{0};
    taken[0] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::uint32_t y = queue[q];
      const ImageFingerprint& fy = fps_[cur[y]];
      const float ry = ratios_[cur[y]];
      const unsigned lo = dist[y] > kStackMaxDistance ? dist[y] - kStackMaxDistance : 0;
      const unsigned hi = std::min(256u, dist[y] + kStackMaxDistance);
      for (unsigned d = lo; d <= hi; ++d) {
        auto& list = by_dist[d];
        std::size_t keep = 0;
        for (std::uint32_t pos : list) {
          if (fingerprint_distance(fy, fps_[cur[pos]]) <= kStackMaxDistance && aspect_close(ry, ratios_[cur[pos]])) {
            forest_.join(cur[y], cur[pos]);
            taken[pos] = 1;
            queue.push_back(pos);
          } else {
            list[keep++] = pos;
          }
        }
        list.resize(keep);
      }
    }
    std::vector<std::uint32_t> rest;
    rest.reserve(cur.size() - queue.size());
    for (std::size_t i = 0; i < cur.size(); ++i) {
      if (!taken[i]) rest.push_back(cur[i]);
    }
    return rest;
  }

  void split(std::span<const std::uint32_t> set, const Bits& vary, unsigned width) {
    // The positions of the varying bits, in bit order; part p takes the p-th
    // 21st of them.
    std::array<std::uint16_t, 256> pos{};
    unsigned n = 0;
    for (unsigned w = 0; w < 4; ++w) {
      for (std::uint64_t v = vary[w]; v; v &= v - 1) pos[n++] = static_cast<std::uint16_t>(64 * w + std::countr_zero(v));
    }
    std::array<Bits, kParts> parts{};
    std::array<unsigned, kParts + 1> start{};
    for (unsigned p = 0; p <= kParts; ++p) start[p] = p * width / kParts;
    for (unsigned p = 0; p < kParts; ++p) {
      for (unsigned k = start[p]; k < start[p + 1]; ++k) parts[p][pos[k] / 64] |= std::uint64_t{1} << (pos[k] % 64);
    }

    std::vector<std::uint64_t> keyed(set.size());  // key << 32 | member
    std::vector<std::uint32_t> bucketed(set.size());
    for (unsigned p = 0; p < kParts; ++p) {
      for (std::size_t i = 0; i < set.size(); ++i) {
        const ImageFingerprint& fp = fps_[set[i]];
        std::uint64_t key = 0;
        for (unsigned k = start[p]; k < start[p + 1]; ++k)
          key |= std::uint64_t{fp.bit(pos[k])} << (k - start[p]);
        keyed[i] = key << 32 | set[i];
      }
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t i = 0; i < keyed.size(); ++i) bucketed[i] = static_cast<std::uint32_t>(keyed[i]);
      const std::span<const Bits> before(parts.data(), p);
      for (std::size_t a = 0; a < keyed.size();) {
        std::size_t b = a + 1;
        while (b < keyed.size() && (keyed[b] >> 32) == (keyed[a] >> 32)) ++b;
        if (b - a >= 2) solve(std::span<const std::uint32_t>(bucketed).subspan(a, b - a), before);
        a = b;
      }
    }
  }

  std::span<const ImageFingerprint> fps_;
  std::span<const float> ratios_;
  StackForest forest_;
};

}  // namespace

std::vector<std::vector<std::uint32_t>> similar_groups(std::span<const ImageFingerprint> fps,
                                                       std::span<const float> ratios) {
  Grouper grouper(fps, ratios);
  std::vector<std::uint32_t> all(fps.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  grouper.solve(all, {});
  return grouper.forest().groups();
}

}  // namespace mir
