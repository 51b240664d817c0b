// The PNG setting for shots: time and size side by side for candidate zlib
// levels, row filters and strategies, on screenshot-like pictures (flat UI,
// text, a photo-like area) at 1920 × 1080 and 3840 × 2160, each against
// libpng's defaults (level 6, adaptive filters) in the same run. The setting
// chosen must keep files within a few percent of the defaults' size.
//
// Counters: bytes, size_vs_default (1.00 = the same size); compare the times of
// a candidate and of "libpng default" on the same picture for the speed-up.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "image/encode.h"
#include "screens.h"

namespace mir {
namespace {

struct Candidate {
  const char* name;
  PngSettings settings;
};
using F = PngSettings::Filters;
using S = PngSettings::Strategy;
const Candidate kCandidates[] = {
    {"libpng default (6, adaptive)", kLibpngDefaults},
    {"shots' setting", kShotPng},
    {"1 adaptive", {1, F::Adaptive, S::Filtered}},
    {"2 adaptive", {2, F::Adaptive, S::Filtered}},
    {"3 adaptive", {3, F::Adaptive, S::Filtered}},
    {"4 adaptive", {4, F::Adaptive, S::Filtered}},
    {"5 adaptive", {5, F::Adaptive, S::Filtered}},
    {"6 adaptive, default strategy", {6, F::Adaptive, S::Default}},
    {"5 adaptive, default strategy", {5, F::Adaptive, S::Default}},
    {"1 adaptive, default strategy", {1, F::Adaptive, S::Default}},
    {"3 adaptive, default strategy", {3, F::Adaptive, S::Default}},
    {"adaptive, RLE", {1, F::Adaptive, S::Rle}},
    {"1 none", {1, F::None, S::Default}},
    {"3 none", {3, F::None, S::Default}},
    {"6 none", {6, F::None, S::Default}},
    {"1 up", {1, F::Up, S::Filtered}},
    {"3 up", {3, F::Up, S::Filtered}},
};

const char* kPictures[] = {"flat UI", "text", "photo area"};

const Image& picture(int kind, int big) {
  static std::map<std::pair<int, int>, Image> made;
  auto key = std::make_pair(kind, big);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  const uint32_t w = big ? 3840 : 1920, h = big ? 2160 : 1080;
  Image img = kind == 0 ? bench::flat_ui(w, h) : kind == 1 ? bench::text_page(w, h) : bench::photo_area(w, h);
  return made.emplace(key, std::move(img)).first->second;
}

std::size_t default_size(int kind, int big) {
  static std::map<std::pair<int, int>, std::size_t> sizes;
  auto key = std::make_pair(kind, big);
  if (!sizes.contains(key)) sizes[key] = encode_png(picture(kind, big), kLibpngDefaults)->size();
  return sizes[key];
}

// Arguments: picture kind, 0 for 1920 × 1080 or 1 for 3840 × 2160, candidate.
void BM_EncodePng(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0)), big = static_cast<int>(st.range(1));
  const Candidate& c = kCandidates[st.range(2)];
  const Image& img = picture(kind, big);
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto png = encode_png(img, c.settings);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  st.SetLabel(std::string(kPictures[kind]) + ", " + c.name);
  st.counters["bytes"] = static_cast<double>(bytes);
  st.counters["size_vs_default"] = static_cast<double>(bytes) / static_cast<double>(default_size(kind, big));
}
BENCHMARK(BM_EncodePng)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, benchmark::CreateDenseRange(0, std::size(kCandidates) - 1, 1)})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
