// The PNG setting for shots: time and size side by side for candidate zlib
// levels, row filters and strategies, on screenshot-like pictures (flat UI,
// text, a photo-like area) at 1920 × 1080 and 3840 × 2160, each against
// libpng's defaults (level 6, adaptive filters) in the same run. The setting
// chosen must keep files within a few percent of the defaults' size.
//
// Counters: bytes, size_vs_default (1.00 = the same size); compare the times of
// a candidate and of "libpng default" on the same picture for the speed-up.
//
// BM_BandsVsOneStream: encode_png (bands on several threads) against libpng
// writing one stream on one thread, at the same setting on the same picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "image/encode.h"
#include "image/png_bands.h"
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

// The two encoders run one after the other in each iteration, so that their
// ratios come from the same moments of a shared, noisy machine. The iteration
// time is the banded encoder's.
// Arguments: picture kind, 0 for 1920 × 1080 or 1 for 3840 × 2160, threads
// (0: as many as encode_png takes), KiB a band (0: encode_png's), setting
// (0: the shots', 1: libpng's defaults).
void BM_BandsVsOneStream(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  const int kind = static_cast<int>(st.range(0)), big = static_cast<int>(st.range(1));
  const auto threads = static_cast<unsigned>(st.range(2));
  const std::size_t band_bytes = st.range(3) ? static_cast<std::size_t>(st.range(3)) * 1024 : kPngBandBytes;
  const PngSettings settings = st.range(4) ? kLibpngDefaults : kShotPng;
  const Image& img = picture(kind, big);
  double banded = 0, one = 0;
  std::size_t banded_bytes = 0, one_bytes = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto a = encode_png_bands(img, settings, {band_bytes, threads});
    const auto t1 = Clock::now();
    auto b = encode_png_one_stream(img, settings);
    const auto t2 = Clock::now();
    banded_bytes = a->size(), one_bytes = b->size();
    const double ta = std::chrono::duration<double>(t1 - t0).count();
    banded += ta, one += std::chrono::duration<double>(t2 - t1).count();
    st.SetIterationTime(ta);
  }
  const std::size_t bands = (img.height + png_band_rows(img.width, band_bytes) - 1) / png_band_rows(img.width, band_bytes);
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kPngMaxThreads);
  st.SetLabel(std::string(kPictures[kind]) + (st.range(4) ? ", libpng defaults" : ", shots' setting"));
  st.counters["threads"] = static_cast<double>(std::min<std::size_t>(threads ? threads : cores, bands));
  st.counters["bands"] = static_cast<double>(bands);
  st.counters["one_stream_ms"] = 1e3 * one / static_cast<double>(st.iterations());
  st.counters["time_ratio"] = banded / one;
  st.counters["size_ratio"] = static_cast<double>(banded_bytes) / static_cast<double>(one_bytes);
}
// The shot's setting on every picture, on all cores and on one.
BENCHMARK(BM_BandsVsOneStream)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}, {0}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
// Band sizes at 1920 × 1080, and libpng's defaults.
BENCHMARK(BM_BandsVsOneStream)
    ->ArgsProduct({{0, 1, 2}, {0}, {0}, {256, 512, 2048}, {0}})
    ->ArgsProduct({{0, 1, 2}, {0}, {0}, {0}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
