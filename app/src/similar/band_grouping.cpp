// Finding every joined pair without comparing every pair of a band bucket.
//
// Walk the 21 bands in a fixed order, most selective first (flat title and
// status bars, whose all-zero keys gather a large part of the library, come
// last). A pair within distance 20 is found at the first position p of that
// order where the two agree in the whole band; the bands before it all differ
// by at least one bit. The walk makes sure that every such pair is tested at
// its first position p:
//
// - Small buckets: every pair (within the windows below).
// - Large buckets: pairs whose members both hold the library's most common key
//   of an earlier band agree there, so they are skipped in bulk.
// - Large buckets late in the order (p > 10): the p earlier bands all differ
//   and at most 20 bits differ in all, so at most 20 − p of them differ by two
//   bits or more; of any 21 − p earlier bands one differs by exactly one bit.
//   So for 21 − p well-chosen earlier bands, members are grouped by that
//   band's key, and only groups whose keys differ in one bit alone are
//   compared with each other.
// - Everywhere: members are compared only within a window of aspect ratios
//   (the walk numbers the shots in order of ratio, so every list it forms in
//   index order is in ratio order too); within it a pair costs four bit
//   counts, the aspect test coming only for the few that are close. Where the
//   processor counts the bits of eight words in one instruction, eight pairs
//   are tested at once.
// - The positions are independent of one another: a few threads share them,
//   each joining in a forest of its own; the forests are folded at the end.
//
// Before the walk, shots with the same fingerprint and the same aspect ratio
// are collapsed to the first of them: such copies pass the tests with each
// other and give the same answer against any third shot, so only one of them
// needs to be walked; the others join it afterwards.
#include "similar/band_grouping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "similar/grouping.h"
#include "util/shared_work.h"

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
// A late crowded bucket takes the one-bit path only when its pairs outnumber
// this many per member and band (a twelfth of it gave more pair tests and
// was slower on the bench's libraries).
constexpr std::size_t kOneBitCost = kStackBandBits * 64;

// band_key, read as one 12-bit field (which may straddle two words).
std::uint16_t key_of(const ImageFingerprint& fp, unsigned band) {
  const unsigned first = kStackBandBits * band, word = first / 64, shift = first % 64;
  std::uint64_t v = fp.words[word] >> shift;
  if (shift + kStackBandBits > 64) v |= fp.words[word + 1] << (64 - shift);
  return static_cast<std::uint16_t>(v & (kKeys - 1));
}

using KeyRow = std::array<std::uint16_t, kStackBands>;  // a shot's band keys

// What every position of the walk reads: band keys and the band order.
struct BandTables {
  BandTables(std::span<const ImageFingerprint> fps, std::span<const float> ratios)
      : fps(fps), ratios(ratios), keys(fps.size()) {
    for (std::size_t i = 0; i < fps.size(); ++i) {
      for (unsigned b = 0; b < kStackBands; ++b) keys[i][b] = key_of(fps[i], b);
    }
    order_bands();
  }

  std::span<const ImageFingerprint> fps;
  std::span<const float> ratios;
  std::vector<KeyRow> keys;
  std::array<unsigned, kStackBands> order{};
  // Per shot, bit q: it holds the library's most common key of the band at
  // position q of the order.
  std::vector<std::uint32_t> common;

 private:
  // Most selective first: the fewest pairs within its buckets.
  void order_bands() {
    std::array<double, kStackBands> pairs{};
    std::array<std::uint16_t, kStackBands> most{};
    std::vector<std::uint32_t> count(kKeys);
    for (unsigned b = 0; b < kStackBands; ++b) {
      std::fill(count.begin(), count.end(), 0);
      for (const auto& k : keys) ++count[k[b]];
      for (std::uint32_t c : count) pairs[b] += double(c) * c;
      most[b] = static_cast<std::uint16_t>(std::max_element(count.begin(), count.end()) - count.begin());
    }
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return pairs[a] < pairs[b]; });
    common.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::uint32_t bits = 0;
      for (unsigned q = 0; q < kStackBands; ++q) bits |= std::uint32_t{keys[i][order[q]] == most[order[q]]} << q;
      common[i] = bits;
    }
  }
};

// The shots a pair loop walks, copied side by side first (read in place,
// each would be a miss of the cache), fingerprints apart from the rest so
// that the inner loop reads nothing else until a pair is close. The
// fingerprints' words are kept one array per word: the wide test loads the
// same word of eight members at once.
struct Members {
  std::array<const std::uint64_t*, 4> word{};
  const float* ratio = nullptr;
  const std::uint32_t* index = nullptr;
  // Per member, a shot of its group in the walker's forest (at first itself,
  // then the root last found for it): when it is the other side's root, the
  // pair is joined already and the forest need not be read.
  std::uint32_t* joined = nullptr;
  std::size_t size = 0;

  Members part(std::size_t from, std::size_t count) const {
    return {{word[0] + from, word[1] + from, word[2] + from, word[3] + from}, ratio + from, index + from, joined + from, count};
  }
  unsigned distance(std::size_t a, const ImageFingerprint& f) const {
    return static_cast<unsigned>(__builtin_popcountll(f.words[0] ^ word[0][a]) + __builtin_popcountll(f.words[1] ^ word[1][a]) +
                                 __builtin_popcountll(f.words[2] ^ word[2][a]) + __builtin_popcountll(f.words[3] ^ word[3][a]));
  }
  ImageFingerprint fp(std::size_t a) const { return {{word[0][a], word[1][a], word[2][a], word[3][a]}}; }
};

// Walks positions of the band order and joins, in a forest of its own, the
// pairs that pass the tests. Which pairs a position tests depends on nothing
// that other positions do, so walkers can take positions side by side.
class BandGrouper {
 public:
  BandGrouper(const BandTables& t, PairTest test)
      : fps_(t.fps), ratios_(t.ratios), keys_(t.keys), order_(t.order), common_(t.common), forest_(t.fps.size()),
        sorted_(t.fps.size()), wide_(test == PairTest::wide) {}

  StackForest& forest() { return forest_; }

  // Position p of the band order: its buckets, built in index order.
  void walk(unsigned p) {
    const auto n = static_cast<std::uint32_t>(fps_.size());
    const unsigned band = order_[p];
    std::vector<std::uint32_t> start(kKeys + 1), next(kKeys);
    for (std::uint32_t i = 0; i < n; ++i) ++start[keys_[i][band] + 1];
    for (unsigned k = 0; k < kKeys; ++k) start[k + 1] += start[k];
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (std::uint32_t i = 0; i < n; ++i) sorted_[next[keys_[i][band]]++] = i;
    for (unsigned k = 0; k < kKeys; ++k) {
      const std::span<std::uint32_t> bucket(sorted_.data() + start[k], start[k + 1] - start[k]);
      if (bucket.size() < 2) continue;
      const std::size_t pairs = bucket.size() * (bucket.size() - 1) / 2;
      if (bucket.size() <= kSmallBucket) {
        pairs_within(gather(bucket));
      } else if (p <= kLatePosition || pairs <= bucket.size() * (kStackBands - p) * kOneBitCost) {
        owned_pairs(bucket, p);
      } else {
        one_bit_pairs(bucket, p);
      }
    }
  }

 private:
  // The members of an index list, in its order.
  Members gather(std::span<const std::uint32_t> list) {
    for (auto& w : near_word_) w.resize(list.size());
    near_ratio_.resize(list.size());
    near_index_.assign(list.begin(), list.end());
    near_joined_.assign(list.begin(), list.end());
    for (std::size_t a = 0; a < list.size(); ++a) {
      const ImageFingerprint& fp = fps_[list[a]];
      for (unsigned w = 0; w < 4; ++w) near_word_[w][a] = fp.words[w];
      near_ratio_[a] = ratios_[list[a]];
    }
    return {{near_word_[0].data(), near_word_[1].data(), near_word_[2].data(), near_word_[3].data()},
            near_ratio_.data(),
            near_index_.data(),
            near_joined_.data(),
            list.size()};
  }

  // Lists are ascending, so sorted by ratio: a member is compared only with
  // those up to 5 % above it; beyond that the 4 % aspect test fails whatever
  // the rounding.
  static bool past_window(float low, float high) { return low < 0.95f * high; }

  // Member a of `x` against members [from, to) of `y`. Few pairs are close, so
  // the loop is a run of bit counts with one rarely taken branch.
  void test_run(const Members& x, std::size_t a, const Members& y, std::size_t from, std::size_t to) {
#if defined(__x86_64__)
    if (wide_) return test_run_wide(x, a, y, from, to);
#endif
    const ImageFingerprint f = x.fp(a);
    for (std::size_t b = from; b < to; ++b) {
      if (y.distance(b, f) <= kStackMaxDistance) [[unlikely]] close_pair(x, a, y, b);
    }
  }

  void close_pair(const Members& x, std::size_t a, const Members& y, std::size_t b) {
    if (aspect_close(x.ratio[a], y.ratio[b])) forest_.join(x.index[a], y.index[b]);
  }

#if defined(__x86_64__)
  static constexpr std::uint32_t kUnknown = UINT32_MAX;

  // The same, eight members of `y` at a time: one bit count per word for all
  // eight, then the aspect test for the close ones (the same sums as
  // aspect_close: |a − b| is exact either way round), then their joins, the
  // root of x's member being found once and the forest read only for members
  // not yet known to be in its group.
  __attribute__((target("popcnt,avx512f,avx512vl,avx512vpopcntdq"))) void test_run_wide(
      const Members& x, std::size_t a, const Members& y, std::size_t from, std::size_t to) {
    const std::uint64_t *w0 = y.word[0], *w1 = y.word[1], *w2 = y.word[2], *w3 = y.word[3];
    const __m512i f0 = _mm512_set1_epi64(static_cast<long long>(x.word[0][a]));
    const __m512i f1 = _mm512_set1_epi64(static_cast<long long>(x.word[1][a]));
    const __m512i f2 = _mm512_set1_epi64(static_cast<long long>(x.word[2][a]));
    const __m512i f3 = _mm512_set1_epi64(static_cast<long long>(x.word[3][a]));
    const __m512i limit = _mm512_set1_epi64(kStackMaxDistance);
    const __m256 ratio = _mm256_set1_ps(x.ratio[a]), share = _mm256_set1_ps(kStackAspectShare), sign = _mm256_set1_ps(-0.0f);
    const float* ratios = y.ratio;
    std::uint32_t* joined = y.joined;
    std::uint32_t top = kUnknown;  // x's member's root, found at its first close pair
    for (std::size_t b = from; b < to; b += 8) {
      const __mmask8 in = to - b >= 8 ? __mmask8(0xFF) : __mmask8((1u << (to - b)) - 1);
      const __m512i d0 = _mm512_popcnt_epi64(_mm512_xor_si512(f0, _mm512_maskz_loadu_epi64(in, w0 + b)));
      const __m512i d1 = _mm512_popcnt_epi64(_mm512_xor_si512(f1, _mm512_maskz_loadu_epi64(in, w1 + b)));
      const __m512i d2 = _mm512_popcnt_epi64(_mm512_xor_si512(f2, _mm512_maskz_loadu_epi64(in, w2 + b)));
      const __m512i d3 = _mm512_popcnt_epi64(_mm512_xor_si512(f3, _mm512_maskz_loadu_epi64(in, w3 + b)));
      const __m512i d = _mm512_add_epi64(_mm512_add_epi64(d0, d1), _mm512_add_epi64(d2, d3));
      unsigned close = _mm512_mask_cmple_epu64_mask(in, d, limit);
      if (close == 0) [[likely]] continue;
      const __m256 other = _mm256_maskz_loadu_ps(__mmask8(close), ratios + b);
      const __m256 diff = _mm256_andnot_ps(sign, _mm256_sub_ps(ratio, other));
      close = _mm256_mask_cmp_ps_mask(__mmask8(close), diff, _mm256_mul_ps(share, _mm256_max_ps(ratio, other)), _CMP_LE_OQ);
      if (close != 0 && top == kUnknown) top = forest_.root(x.joined[a]);
      for (; close != 0; close &= close - 1) {
        std::uint32_t& other_joined = joined[b + static_cast<unsigned>(std::countr_zero(close))];
        if (other_joined != top) top = other_joined = forest_.join_root(top, other_joined);
      }
    }
    if (top != kUnknown) x.joined[a] = top;
  }
#endif

  // Every pair of one ascending list, within the ratio window.
  void pairs_within(const Members& set) {
    std::size_t end = 0;
    for (std::size_t a = 0; a < set.size; ++a) {
      end = std::max(end, a + 1);
      while (end < set.size && !past_window(set.ratio[a], set.ratio[end])) ++end;
      test_run(set, a, set, a + 1, end);
    }
  }

  // Every pair across two ascending lists, within the ratio window.
  void pairs_across(const Members& left, const Members& right) {
    std::size_t from = 0, to = 0;
    for (std::size_t a = 0; a < left.size; ++a) {
      while (from < right.size && past_window(right.ratio[from], left.ratio[a])) ++from;
      to = std::max(to, from);
      while (to < right.size && !past_window(left.ratio[a], right.ratio[to])) ++to;
      test_run(left, a, right, from, to);
    }
  }

  // The bucket's pairs, less those whose members both hold the library's most
  // common key of an earlier band (when a quarter of the bucket or more holds
  // it: flat bars give most of a crowded bucket the same keys).
  void owned_pairs(std::span<std::uint32_t> bucket, unsigned p) {
    const std::uint32_t earlier = (1u << p) - 1;
    std::array<std::uint32_t, kStackBands> holders{};
    for (std::uint32_t i : bucket) {
      const std::uint32_t bits = common_[i] & earlier;
      for (unsigned q = 0; q < p; ++q) holders[q] += (bits >> q) & 1;
    }
    std::uint32_t crowded = 0;
    for (unsigned q = 0; q < p; ++q) {
      if (holders[q] * 4 >= bucket.size()) crowded |= 1u << q;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_mask(bucket.size());  // mask, member
    for (std::size_t a = 0; a < bucket.size(); ++a) by_mask[a] = {common_[bucket[a]] & crowded, bucket[a]};
    std::sort(by_mask.begin(), by_mask.end());
    std::vector<std::size_t> start;
    for (std::size_t a = 0; a < by_mask.size(); ++a) {
      if (a == 0 || by_mask[a].first != by_mask[a - 1].first) start.push_back(a);
    }
    start.push_back(by_mask.size());
    std::vector<std::uint32_t> order(bucket.size());
    for (std::size_t a = 0; a < by_mask.size(); ++a) order[a] = by_mask[a].second;
    const Members members = gather(order);
    auto group = [&](std::size_t g) { return members.part(start[g], start[g + 1] - start[g]); };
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
  // Per band, the members are grouped by their key once; members whose keys
  // differ in bit j alone are then two of those groups.
  void one_bit_pairs(std::span<const std::uint32_t> bucket, unsigned p) {
    const std::span<const KeyRow> rows = gather_keys(bucket);
    std::vector<std::pair<double, unsigned>> spread;  // pairs within the band's keys, band
    for (unsigned q = 0; q < p; ++q) {
      const unsigned band = order_[q];
      count_keys(rows, band);
      double pairs = 0;
      for (std::uint32_t k : used_) pairs += double(count_[k]) * count_[k];
      clear_counts();
      spread.emplace_back(pairs, band);
    }
    std::sort(spread.begin(), spread.end());
    std::vector<std::uint32_t> end(kKeys), out(bucket.size());
    for (unsigned t = 0; t < kStackBands - p; ++t) {
      const unsigned band = spread[t].second;
      count_keys(rows, band);
      std::uint32_t from = 0;
      for (std::uint16_t k : used_) end[k] = from, from += count_[k];
      // Within a key, in the bucket's order: each run stays ascending.
      for (std::size_t a = 0; a < rows.size(); ++a) out[end[rows[a][band]]++] = bucket[a];
      const Members members = gather(out);
      auto run = [&](unsigned k) { return members.part(end[k] - count_[k], count_[k]); };
      for (std::uint16_t k : used_) {
        for (unsigned j = 0; j < kStackBandBits; ++j) {
          const unsigned other = k | (1u << j);
          if (other != k && count_[other] != 0) pairs_across(run(k), run(other));
        }
      }
      clear_counts();
    }
  }

  // The band keys of a bucket's members, side by side: a crowded bucket's
  // keys are read once per earlier band, and read in place each is a miss of
  // the cache.
  std::span<const KeyRow> gather_keys(std::span<const std::uint32_t> bucket) {
    rows_.resize(bucket.size());
    for (std::size_t a = 0; a < bucket.size(); ++a) rows_[a] = keys_[bucket[a]];
    return rows_;
  }

  // How many members hold each key of one band; `used_` lists the keys seen,
  // so that clearing costs what counting cost.
  void count_keys(std::span<const KeyRow> rows, unsigned band) {
    for (const KeyRow& row : rows) {
      const std::uint16_t k = row[band];
      if (count_[k]++ == 0) used_.push_back(k);
    }
  }
  void clear_counts() {
    for (std::uint16_t k : used_) count_[k] = 0;
    used_.clear();
  }

  std::span<const ImageFingerprint> fps_;
  std::span<const float> ratios_;
  const std::vector<KeyRow>& keys_;
  const std::array<unsigned, kStackBands>& order_;
  const std::vector<std::uint32_t>& common_;
  StackForest forest_;
  std::vector<std::uint32_t> sorted_;
  std::vector<std::uint32_t> count_ = std::vector<std::uint32_t>(kKeys);
  std::vector<std::uint16_t> used_;
  std::vector<KeyRow> rows_;  // the keys of the bucket being walked
  // The members a pair loop walks, side by side.
  std::array<std::vector<std::uint64_t>, 4> near_word_;
  std::vector<float> near_ratio_;
  std::vector<std::uint32_t> near_index_;
  std::vector<std::uint32_t> near_joined_;
  [[maybe_unused]] bool wide_;
};

// The positions of the walk shared out among the workers, latest (most
// crowded) first; each worker's forest is then folded into one.
StackForest walk_all(const BandTables& tables, unsigned workers, PairTest test) {
  std::vector<BandGrouper> grouper;
  const unsigned walkers = worker_count(workers);
  grouper.reserve(walkers);
  for (unsigned w = 0; w < walkers; ++w) grouper.emplace_back(tables, test);
  share_out(kStackBands, walkers, "stack-bands", [&](unsigned k, unsigned w) { grouper[w].walk(kStackBands - 1 - k); });
  const auto n = static_cast<std::uint32_t>(tables.fps.size());
  StackForest all = std::move(grouper[0].forest());
  for (unsigned w = 1; w < walkers; ++w) {
    for (std::uint32_t i = 0; i < n; ++i) all.join(i, grouper[w].forest().root(i));
  }
  return all;
}

}  // namespace

PairTest widest_pair_test() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq"))
    return PairTest::wide;
#endif
  return PairTest::narrow;
}

std::vector<std::vector<std::uint32_t>> similar_groups_by_bands(std::span<const ImageFingerprint> fps,
                                                                std::span<const float> ratios, unsigned workers,
                                                                PairTest test) {
  const auto n = static_cast<std::uint32_t>(fps.size());
  // first[i]: the slot of i's first copy among the walked shots.
  std::vector<std::uint32_t> first(n), walked;
  std::vector<ImageFingerprint> walked_fps;
  std::vector<float> walked_ratios;
  // Walked in order of ratio (the pair loops rely on it); a shot's exact
  // copies (the same ratio bits and fingerprint) sort right after it. The
  // sort compares one number per shot: the ratio's bits in an order that
  // follows the ratio's, then a hash of the fingerprint. Should two other
  // fingerprints share a hash and interleave, a copy is walked as a shot of
  // its own: slower, same groups.
  auto ratio_bits = [&](std::uint32_t i) { return std::bit_cast<std::uint32_t>(ratios[i]); };
  auto ratio_rank = [&](std::uint32_t i) {
    const std::uint32_t bits = ratio_bits(i);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
  };
  auto fingerprint_hash = [&](std::uint32_t i) {
    std::uint64_t h = 0;
    for (std::uint64_t w : fps[i].words) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
  };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_ratio(n);  // rank and hash, shot
  for (std::uint32_t i = 0; i < n; ++i) by_ratio[i] = {std::uint64_t{ratio_rank(i)} << 32 | fingerprint_hash(i), i};
  std::sort(by_ratio.begin(), by_ratio.end());
  walked.reserve(n);
  walked_fps.reserve(n);
  walked_ratios.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = by_ratio[k].second;
    if (k > 0) {
      const std::uint32_t before = by_ratio[k - 1].second;
      if (ratio_bits(before) == ratio_bits(i) && fps[before] == fps[i]) {
        first[i] = first[before];
        continue;
      }
    }
    first[i] = static_cast<std::uint32_t>(walked.size());
    walked.push_back(i);
    walked_fps.push_back(fps[i]);
    walked_ratios.push_back(ratios[i]);
  }
  const BandTables tables(walked_fps, walked_ratios);
  StackForest joined = walk_all(tables, workers, test);
  StackForest all(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t slot = first[i];
    all.join(i, walked[slot]);
    all.join(walked[slot], walked[joined.root(slot)]);
  }
  return all.groups();
}

}  // namespace mir

#if defined(__x86_64__) && defined(__clang__)
#pragma clang attribute pop
#endif
