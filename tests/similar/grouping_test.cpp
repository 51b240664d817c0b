#include "similar/grouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "similar/band_grouping.h"

namespace mir {
namespace {

using Groups = std::vector<std::vector<std::uint32_t>>;

ImageFingerprint with_bits(std::initializer_list<unsigned> bits, ImageFingerprint fp = {}) {
  for (unsigned b : bits) fp.words[b / 64] ^= std::uint64_t{1} << (b % 64);
  return fp;
}

// Both forms must give the same groups for every case, the fast one whether
// its walk runs on one thread or shares it out, and whether it tests pairs one
// at a time or eight at once (where the processor can).
Groups groups_of(const std::vector<ImageFingerprint>& fps, const std::vector<float>& ratios) {
  Groups fast = similar_groups(fps, ratios);
  EXPECT_EQ(fast, similar_groups_plain(fps, ratios));
  EXPECT_EQ(fast, similar_groups(fps, ratios, 1));
  if (std::all_of(ratios.begin(), ratios.end(), [](float r) { return std::isfinite(r); })) {
    EXPECT_EQ(fast, similar_groups_by_bands(fps, ratios, 2, PairTest::narrow));
    if (widest_pair_test() == PairTest::wide) {
      EXPECT_EQ(fast, similar_groups_by_bands(fps, ratios, 2, PairTest::wide));
    }
  }
  return fast;
}

TEST(StackBands, KeyBitJIsFingerprintBitTwelveBPlusJ) {
  const ImageFingerprint fp = with_bits({0, 11, 12, 63, 64, 251, 252, 255});
  EXPECT_EQ(band_key(fp, 0), 0b1000'0000'0001u);
  EXPECT_EQ(band_key(fp, 1), 1u);
  EXPECT_EQ(band_key(fp, 5), (1u << 3) | (1u << 4));  // bits 63 and 64 = 12·5 + 3, + 4
  EXPECT_EQ(band_key(fp, 20), 1u << 11);  // bit 251; 252–255 are in no band
}

TEST(StackPairs, DistanceAndAspectRules) {
  const ImageFingerprint base = with_bits({3, 40, 77, 130, 200, 240});
  std::vector<unsigned> twenty, every_band;
  for (unsigned k = 0; k < 20; ++k) twenty.push_back(12 * k + 5);  // bands 0–19; band 20 shared
  for (unsigned k = 0; k < 21; ++k) every_band.push_back(12 * k);
  ImageFingerprint near21 = base;  // bits 64–84 flipped: bands 5–7 differ, the rest shared
  for (unsigned k = 0; k < 21; ++k) near21.words[1] ^= std::uint64_t{1} << k;

  auto flip = [&](const std::vector<unsigned>& bits) {
    ImageFingerprint fp = base;
    for (unsigned b : bits) fp.words[b / 64] ^= std::uint64_t{1} << (b % 64);
    return fp;
  };
  struct Case {
    std::string name;
    ImageFingerprint other;
    float ratio_a, ratio_b;
    bool joined;
  };
  const Case cases[] = {
      {"identical, same aspect", base, 1.0f, 1.0f, true},
      {"aspect 1.0 and 1.04", base, 1.0f, 1.04f, true},
      {"aspect 1.04 and 1.0", base, 1.04f, 1.0f, true},
      {"aspect 1.0 and 1.05", base, 1.0f, 1.05f, false},
      {"aspect 1.0 and the last float within 4 %", base, 1.0f, 0x1.0aaaaap+0f, true},
      {"aspect 1.0 and the float after it", base, 1.0f, 0x1.0aaaacp+0f, false},
      {"20 bits apart", flip(twenty), 1.5f, 1.5f, true},
      {"21 bits apart, one band shared", near21, 1.5f, 1.5f, false},
      {"one bit in every band", flip(every_band), 1.5f, 1.5f, false},
      {"only the four bits outside the bands", flip({252, 253, 254, 255}), 1.5f, 1.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Groups g = groups_of({base, c.other}, {c.ratio_a, c.ratio_b});
    EXPECT_EQ(g, (c.joined ? Groups{{0, 1}} : Groups{}));
  }
}

TEST(StackGroups, ChainsJoinAndGroupsAreOrderedBySmallestMember) {
  // 0 ~ 2 ~ 4 (0 and 4 are 24 bits apart), 1 ~ 3; 5 alone.
  std::vector<unsigned> a, b;
  for (unsigned k = 0; k < 12; ++k) a.push_back(12 * k + 1);
  for (unsigned k = 12; k < 21; ++k) b.push_back(12 * k + 2);
  b.push_back(252), b.push_back(253), b.push_back(254);
  const ImageFingerprint x = with_bits({0});
  ImageFingerprint y = x, z = x;
  for (unsigned bit : a) y = with_bits({bit}, y);
  z = y;
  for (unsigned bit : b) z = with_bits({bit}, z);
  ASSERT_EQ(fingerprint_distance(x, z), 24u);
  const ImageFingerprint other = with_bits({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                                            114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125});
  const ImageFingerprint lone = with_bits({30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                           47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60});
  Groups g = groups_of({x, other, y, other, z, lone}, {1.6f, 1.6f, 1.6f, 1.6f, 1.6f, 1.6f});
  EXPECT_EQ(g, (Groups{{0, 2, 4}, {1, 3}}));
}

// Libraries shaped like real ones: flat bars (whole rows of zero bits), many
// near copies, exact copies, a dense cluster of small variations, a few
// aspect ratios. The fast form must give exactly the plain walk's groups.
TEST(StackGroups, SameGroupsAsThePlainBandWalk) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    const float aspects[] = {16.0f / 9, 16.0f / 10, 4.0f / 3, 1.0f, 1.02f, 0.45f, 1.0f + 0.04f};
    std::vector<ImageFingerprint> fps;
    std::vector<float> ratios;
    auto random_fp = [&] {
      ImageFingerprint fp;
      for (auto& w : fp.words) w = rng() & rng();  // sparse, like flat screens
      if (rng() % 3 == 0) fp.words[0] &= ~std::uint64_t{0xFFFFFFFF};  // flat title bar
      if (rng() % 4 == 0) fp.words[3] = 0;                             // flat status bar
      return fp;
    };
    auto flips = [&](ImageFingerprint fp, unsigned n) {
      for (unsigned k = 0; k < n; ++k) {
        unsigned b = rng() % 256;
        fp.words[b / 64] ^= std::uint64_t{1} << (b % 64);
      }
      return fp;
    };
    const ImageFingerprint centre = random_fp();
    for (int i = 0; i < 2500; ++i) {
      const unsigned kind = rng() % 10;
      if (kind < 4 || fps.empty()) {
        fps.push_back(random_fp());
      } else if (kind < 6) {
        fps.push_back(flips(fps[rng() % fps.size()], 1 + rng() % 14));  // near copy
      } else if (kind < 7) {
        fps.push_back(fps[rng() % fps.size()]);  // exact copy
      } else {
        fps.push_back(flips(centre, rng() % 12));  // dense cluster
      }
      ratios.push_back(aspects[rng() % std::size(aspects)]);
    }
    (void)groups_of(fps, ratios);
  }
}

// Two shots that agree only in one flat band shared by a crowd, and differ by
// one bit in each of the 20 other bands: found in the crowd's bucket, which is
// too large to compare pair by pair.
TEST(StackGroups, PairSharingOnlyACrowdedFlatBand) {
  std::mt19937_64 rng(5);
  std::vector<ImageFingerprint> fps;
  auto flat_last_band = [](ImageFingerprint fp) {
    for (unsigned b = 240; b < 252; ++b) fp.words[3] &= ~(std::uint64_t{1} << (b % 64));
    return fp;
  };
  for (int i = 0; i < 300; ++i) {
    ImageFingerprint fp;
    for (auto& w : fp.words) w = rng();
    fps.push_back(flat_last_band(fp));
  }
  ImageFingerprint twin = fps[7], far_twin = fps[8];
  for (unsigned band = 0; band < 20; ++band) {
    const unsigned b = 12 * band + band % 12;
    twin.words[b / 64] ^= std::uint64_t{1} << (b % 64);
    far_twin.words[b / 64] ^= std::uint64_t{1} << (b % 64);
  }
  far_twin.words[0] ^= std::uint64_t{1} << 2;  // one more bit in band 0: 21 apart
  fps.push_back(twin);
  fps.push_back(far_twin);
  ASSERT_EQ(fingerprint_distance(fps[7], twin), 20u);
  ASSERT_EQ(fingerprint_distance(fps[8], far_twin), 21u);
  Groups g = groups_of(fps, std::vector<float>(fps.size(), 1.5f));
  EXPECT_EQ(g, (Groups{{7, 300}}));
}

// Copies (same fingerprint, same ratio) are walked once; a copy must still
// join whatever its original joins, and the same fingerprint with another
// ratio is not a copy. Ratios that are not finite take the plain walk.
TEST(StackGroups, ExactCopiesJoinWhatTheirOriginalJoins) {
  const ImageFingerprint x = with_bits({1, 50, 99, 140, 201}), lone = with_bits({7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                                                 16, 17, 18, 19, 20, 21, 22, 23,
                                                                                 24, 25, 26, 27, 28, 29, 30, 31});
  const ImageFingerprint near_x = with_bits({3, 4, 5}, x);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::vector<ImageFingerprint> fps;
    std::vector<float> ratios;
    Groups expected;
  };
  const Case cases[] = {
      {"copy joins the near shot its original meets",
       {x, lone, x, near_x}, {1.0f, 1.0f, 1.0f, 1.03f}, {{0, 2, 3}}},
      {"same fingerprint, other ratio: two groups",
       {x, lone, x, x, near_x}, {1.0f, 1.0f, 1.0f, 1.5f, 1.5f}, {{0, 2}, {3, 4}}},
      {"a ratio that is not a number joins nothing", {x, x, x}, {nan, nan, 1.0f}, {}},
      {"an infinite ratio", {x, x, lone}, {inf, 2.0f, inf}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(groups_of(c.fps, c.ratios), c.expected);
  }
}

// In a bucket too large to compare pair by pair, members are compared only
// within a window of ratios: the window must hold every pair that passes the
// 4 % test, the limit included.
TEST(StackGroups, CrowdedBucketKeepsTheAspectLimit) {
  struct Case {
    float original, twin;
    bool joined;
  };
  const Case cases[] = {{1.0f, 1.04f, true}, {1.04f, 1.0f, true}, {1.0f, 1.05f, false}, {2.5f, 2.6f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.twin);
    std::mt19937_64 rng(9);
    std::vector<ImageFingerprint> fps;
    std::vector<float> ratios;
    for (int i = 0; i < 300; ++i) {
      ImageFingerprint fp;
      for (auto& w : fp.words) w = rng();
      for (unsigned b = 240; b < 252; ++b) fp.words[3] &= ~(std::uint64_t{1} << (b % 64));  // a flat band
      fps.push_back(fp);
      ratios.push_back(0.9f + float(rng() % 1000) / 2000.0f);
    }
    ratios[7] = c.original;
    ImageFingerprint twin = fps[7];
    for (unsigned band = 0; band < 20; ++band) {  // one bit in each other band: found only in the crowd
      const unsigned b = 12 * band + band % 12;
      twin.words[b / 64] ^= std::uint64_t{1} << (b % 64);
    }
    fps.push_back(twin);
    ratios.push_back(c.twin);
    EXPECT_EQ(groups_of(fps, ratios), (c.joined ? Groups{{7, 300}} : Groups{}));
  }
}

// Libraries whose band buckets are shaped to stress each way the fast form
// avoids comparing every pair of a bucket.
TEST(StackGroups, SameGroupsAsThePlainWalkOnCrowdedLibraries) {
  auto flip = [](ImageFingerprint fp, unsigned bit) {
    fp.words[bit / 64] ^= std::uint64_t{1} << (bit % 64);
    return fp;
  };
  auto random_bits = [&](std::mt19937_64& rng, ImageFingerprint fp, unsigned n) {
    for (unsigned k = 0; k < n; ++k) fp = flip(fp, static_cast<unsigned>(rng() % 256));
    return fp;
  };
  auto dense = [](std::mt19937_64& rng) {
    ImageFingerprint fp;
    for (auto& w : fp.words) w = rng();
    return fp;
  };
  // Flat bars: whole bands of zero bits, shared by a crowd.
  auto flat = [](ImageFingerprint fp, unsigned first_band, unsigned bands) {
    for (unsigned b = 12 * first_band; b < 12 * (first_band + bands); ++b) fp.words[b / 64] &= ~(std::uint64_t{1} << (b % 64));
    return fp;
  };
  // `pairs` shots whose band 19 is zero (a key a quarter of the library or more
  // holds), each with a twin that differs from it by one bit in each of bands
  // 0 … 19, and as many others; all share flat band 20. Each pair can only be
  // found in band 20's bucket, where one of them holds band 19's common key
  // and the other does not.
  auto marked_and_unmarked = [&](std::mt19937_64& rng, auto& fps, auto& ratios, int pairs) {
    for (int i = 0; i < pairs; ++i) {
      const ImageFingerprint base = flat(flat(dense(rng), 20, 1), 19, 1);
      ImageFingerprint twin = base;
      for (unsigned band = 0; band < 20; ++band) twin = flip(twin, 12 * band + static_cast<unsigned>(rng() % 12));
      fps.push_back(base), fps.push_back(twin), fps.push_back(flat(dense(rng), 20, 1));
      ratios.push_back(1.6f), ratios.push_back(1.6f), ratios.push_back(1.6f);
    }
  };
  struct Case {
    std::string name;
    std::function<void(std::mt19937_64&, std::vector<ImageFingerprint>&, std::vector<float>&)> make;
  };
  const Case cases[] = {
      {"thousands of near copies of one shot in one bucket",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         const ImageFingerprint centre = flat(dense(rng), 18, 3);
         for (int i = 0; i < 3000; ++i) {
           fps.push_back(random_bits(rng, centre, static_cast<unsigned>(rng() % 16)));
           ratios.push_back(i % 2 ? 1.5f : 1.52f);
         }
       }},
      {"every shot the same fingerprint, ratios spread",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         const ImageFingerprint one = dense(rng);
         for (int i = 0; i < 3000; ++i) {
           fps.push_back(one);
           ratios.push_back(0.5f + float(rng() % 400) / 100.0f);
         }
       }},
      {"all far apart, sharing flat bands",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         for (int i = 0; i < 3000; ++i) {
           fps.push_back(flat(dense(rng), 0, 2));
           ratios.push_back(1.6f);
         }
       }},
      {"the distance's boundary: 19, 20, 21 and 22 bits, spread or packed",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         for (int i = 0; i < 1500; ++i) {
           const ImageFingerprint base = flat(dense(rng), 20, 1);
           fps.push_back(base);
           const unsigned apart = 19 + static_cast<unsigned>(rng() % 4);
           ImageFingerprint twin = base;
           const bool spread = rng() % 2;  // one bit in each of many bands, or whole bands
           for (unsigned k = 0; k < apart; ++k) twin = flip(twin, spread ? 12 * (k % 20) + k / 20 : k);
           fps.push_back(twin);
           ratios.push_back(1.25f), ratios.push_back(1.25f);
         }
       }},
      {"a third of the library in one bucket of flat bars, many apps",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         std::vector<ImageFingerprint> apps;
         for (int a = 0; a < 40; ++a) {
           ImageFingerprint fp;
           for (auto& w : fp.words) w = rng() & rng() & rng();  // sparse, like text on a plain page
           apps.push_back(a % 3 == 0 ? flat(fp, 0, 3) : fp);  // title bars: a third of the apps
         }
         const float aspects[] = {16.0f / 9, 16.0f / 10, 4.0f / 3, 1.0f};
         for (int i = 0; i < 4000; ++i) {
           const std::size_t app = rng() % apps.size();
           ImageFingerprint fp = random_bits(rng, apps[app], 4 + static_cast<unsigned>(rng() % 40));
           if (app % 3 == 0) fp = flat(fp, 0, 3);
           if (!fps.empty() && rng() % 5 == 0) fp = random_bits(rng, fps[rng() % fps.size()], static_cast<unsigned>(rng() % 20));
           fps.push_back(fp);
           ratios.push_back(aspects[rng() % std::size(aspects)]);
         }
       }},
      {"close pairs sharing only a crowded flat band, one of each holding a key common in an earlier band",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) { marked_and_unmarked(rng, fps, ratios, 700); }},
      {"the same with a bucket too large to sort",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) { marked_and_unmarked(rng, fps, ratios, 1500); }},
      {"crowds whose common keys are not the library's: dark pages beside twice as many light ones",
       [&](std::mt19937_64& rng, auto& fps, auto& ratios) {
         for (int i = 0; i < 3000; ++i) {
           ImageFingerprint fp;
           for (auto& w : fp.words) w = i % 3 ? rng() & rng() & rng() & rng() : rng() | rng() | rng() | rng();
           if (!fps.empty() && rng() % 4 == 0) fp = random_bits(rng, fps[rng() % fps.size()], static_cast<unsigned>(rng() % 24));
           fps.push_back(fp);
           ratios.push_back(1.6f);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(21);
    std::vector<ImageFingerprint> fps;
    std::vector<float> ratios;
    c.make(rng, fps, ratios);
    const Groups g = groups_of(fps, ratios);
    EXPECT_FALSE(c.name.starts_with("all far apart") ? !g.empty() : g.empty());
  }
}

TEST(StackGroups, EmptyAndSingle) {
  EXPECT_TRUE(groups_of({}, {}).empty());
  EXPECT_TRUE(groups_of({ImageFingerprint{}}, {1.0f}).empty());
}

}  // namespace
}  // namespace mir
