// Image work on a 1920 × 1080 screenshot-like picture: the steps that adding a
// shot runs under the library lock (PNG encode, thumbnail fit and JPEG,
// fingerprint, digest) and decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/decode.h"
#include "image/digest.h"
#include "image/encode.h"
#include "image/fingerprint.h"
#include "image/resample.h"

namespace {

// Flat panels, a gradient title bar and rows of dense "text" strokes, roughly
// what a desktop screenshot compresses like.
mir::Image screenshot(uint32_t w = 1920, uint32_t h = 1080) {
  mir::Image img(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  uint32_t s = 7;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
      uint8_t r = 245, g = 246, b = 248;
      if (y < 40) {
        r = static_cast<uint8_t>(40 + x / 30), g = 60, b = static_cast<uint8_t>(120 + y);
      } else if (x < 300) {
        r = 230, g = 232, b = 236;
      }
      const bool text_row = (y % 24) > 6 && (y % 24) < 18 && y > 60;
      if (text_row && x > 320 && x < 1800) {
        s = s * 1664525u + 1013904223u;
        if ((s >> 28) < 5) r = g = b = static_cast<uint8_t>(20 + (s >> 20) % 60);
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return img;
}

const mir::Image& shot() {
  static const mir::Image img = screenshot();
  return img;
}

template <class Encode>
void encode_shot_png(benchmark::State& state, Encode encode) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode(shot(), mir::kShotPng);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_PngEncode(benchmark::State& state) { encode_shot_png(state, mir::encode_png); }
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond);

// libpng writing one stream on one thread: what BM_PngEncode was before it
// used bands on several threads (see bench/png_settings.cpp for the ratios).
void BM_PngEncodeOneStream(benchmark::State& state) { encode_shot_png(state, mir::encode_png_one_stream); }
BENCHMARK(BM_PngEncodeOneStream)->Unit(benchmark::kMillisecond);

void BM_PngDecode(benchmark::State& state) {
  const std::string png = *mir::encode_png(shot());
  for (auto _ : state) benchmark::DoNotOptimize(mir::decode_image(std::string_view(png)));
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond);

void BM_ThumbnailFit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mir::fit_thumbnail(shot()));
}
BENCHMARK(BM_ThumbnailFit)->Unit(benchmark::kMillisecond);

void BM_ThumbnailJpeg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mir::thumbnail_jpeg(shot()));
}
BENCHMARK(BM_ThumbnailJpeg)->Unit(benchmark::kMillisecond);

void BM_Fingerprint(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mir::image_fingerprint(shot()));
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond);

void BM_FingerprintOfThumbnail(benchmark::State& state) {
  const mir::Image fitted = mir::fit_thumbnail(shot());
  for (auto _ : state) benchmark::DoNotOptimize(mir::image_fingerprint_of_fitted(fitted));
}
BENCHMARK(BM_FingerprintOfThumbnail)->Unit(benchmark::kMillisecond);

void BM_PixelDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mir::sha256_hex(shot().pixels));
}
BENCHMARK(BM_PixelDigest)->Unit(benchmark::kMillisecond);

// Everything an added shot needs from this module, with the fit shared between
// the thumbnail and the fingerprint.
void BM_AddShotImageWork(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mir::sha256_hex(shot().pixels));
    benchmark::DoNotOptimize(mir::encode_png(shot()));
    const mir::Image fitted = mir::fit_thumbnail(shot());
    benchmark::DoNotOptimize(mir::encode_jpeg(fitted));
    benchmark::DoNotOptimize(mir::image_fingerprint_of_fitted(fitted));
  }
}
BENCHMARK(BM_AddShotImageWork)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
