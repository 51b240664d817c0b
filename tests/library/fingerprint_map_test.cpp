#include "library/fingerprint_map.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <unordered_map>

namespace mir {
namespace {

Fingerprint filled(std::uint8_t v) {
  Fingerprint fp;
  fp.fill(v);
  return fp;
}

// Random adds, replacements and erasures (many, so that probe runs wrap and
// close over erased slots) against a plain map. Ids of the program's own form
// and others (upper case, other lengths) are told apart exactly.
TEST(FingerprintMap, AgreesWithAPlainMapThroughAddsAndErasures) {
  std::mt19937 rng(11);
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(fmt::format("{:016x}", 0x5000 + (rng() % 40000) * 977));
  ids.push_back("ABCDEF0123456789");
  ids.push_back("abcdef0123456789");
  ids.push_back("a");
  ids.push_back("");
  ids.push_back("00000000000000000");
  FingerprintMap map;
  std::unordered_map<std::string, Fingerprint> plain;
  for (int step = 0; step < 60000; ++step) {
    const std::string& id = ids[rng() % ids.size()];
    if (rng() % 3 == 0) {
      EXPECT_EQ(map.erase(id), plain.erase(id) > 0);
    } else {
      const Fingerprint fp = filled(static_cast<std::uint8_t>(rng()));
      map[id] = fp;
      plain[id] = fp;
    }
    if (step % 997 == 0) {
      ASSERT_EQ(map.size(), plain.size());
      for (const auto& probe : ids) {
        auto it = plain.find(probe);
        const Fingerprint* found = map.find(probe);
        ASSERT_EQ(found != nullptr, it != plain.end()) << probe;
        if (found) {
          EXPECT_EQ(*found, it->second) << probe;
        }
      }
    }
  }
  map.reserve(10000);  // a rehash keeps every entry
  for (const auto& [id, fp] : plain) EXPECT_EQ(*map.find(id), fp);
  EXPECT_EQ(map.size(), plain.size());
  EXPECT_FALSE(map.contains("abcdef012345678g"));
}

}  // namespace
}  // namespace mir
