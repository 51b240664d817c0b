/*
 * Converts RGBA to gray with rounded luminance and resizes gray pictures with a separable
 * Catmull-Rom filter. make_cubic_taps computes, once per axis, each output position's source range
 * and normalised weights. resize_catmull_rom then resizes source rows horizontally on demand into
 * a ring and sums them vertically for each output row.
 */
#include "image/gray.h"

#include <algorithm>
#include <cmath>

namespace mir {

namespace {

// The cubic with a = −0.5: 1 at 0, 0 at ±1 and ±2, and zero beyond 2.
float catmull_rom(float x) {
  const float a = std::fabs(x);
  if (a < 1.0f) return (1.5f * a - 2.5f) * a * a + 1.0f;
  if (a < 2.0f) return ((-0.5f * a + 2.5f) * a - 4.0f) * a + 2.0f;
  return 0.0f;
}

// Source taps of every output position along one axis, normalised to sum 1.
struct CubicTaps {
  std::vector<uint32_t> first;  // first source index per output position
  std::vector<uint32_t> start;  // index into weights per output position, plus an end
  std::vector<float> weights;
  uint32_t widest = 0;          // most taps of any output position
};

CubicTaps make_cubic_taps(uint32_t src, uint32_t dst) {
  CubicTaps t;
  t.first.reserve(dst);
  t.start.reserve(std::size_t{dst} + 1);
  // Shrinking 100 to 50 gives ratio 2, scale 2 and support 4. Output 0 is centred at 1.0, so lo
  // clamps from −3 to 0 and hi is 5, giving taps 0 to 4 weighted at (i + 0.5 − 1) / 2. Enlarging
  // keeps scale 1 and support 2.
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float scale = std::max(ratio, 1.0f);
  const float support = 2.0f * scale;
  for (uint32_t out = 0; out < dst; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const int64_t lo = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0, int64_t{src} - 1);
    // hi is at least lo + 1, so every output position gets at least one tap even at the edges.
    const int64_t hi = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), lo + 1, src);
    t.first.push_back(static_cast<uint32_t>(lo));
    t.start.push_back(static_cast<uint32_t>(t.weights.size()));
    const std::size_t begin = t.weights.size();
    float sum = 0.0f;
    for (int64_t i = lo; i < hi; ++i) {
      const float w = catmull_rom((static_cast<float>(i) + 0.5f - centre) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    // A zero sum is left as it is rather than divided by.
    if (sum != 0.0f) {
      for (std::size_t k = begin; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    t.widest = std::max(t.widest, static_cast<uint32_t>(hi - lo));
  }
  // The trailing end lets start[x + 1] − start[x] count the taps of the last position too.
  t.start.push_back(static_cast<uint32_t>(t.weights.size()));
  return t;
}

uint8_t to_byte(float v) {
  const float r = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
  return static_cast<uint8_t>(r + 0.5f);  // non-negative: half away from zero
}

}  // namespace

GrayImage to_gray(ImageView picture) {
  if (!picture.valid()) return {};
  GrayImage out(picture.width, picture.height);
  const uint8_t* p = picture.pixels.data();
  for (std::size_t i = 0, n = out.pixels.size(); i < n; ++i, p += 4) {
    const uint32_t l = 2126u * p[0] + 7152u * p[1] + 722u * p[2];
    // Adding 5000 rounds to nearest. White gives 2555000 / 10000 = 255, so the result fits a byte.
    out.pixels[i] = static_cast<uint8_t>((l + 5000u) / 10000u);
  }
  return out;
}

GrayImage resize_catmull_rom(const GrayImage& source, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {};
  // An empty source gives a black picture of the requested size.
  if (source.empty()) return GrayImage(width, height, 0);
  if (width == source.width && height == source.height) return source;
  const CubicTaps across = make_cubic_taps(source.width, width);
  const CubicTaps down = make_cubic_taps(source.height, height);

  // Horizontally resized source rows, kept in a ring while output rows need them.
  const uint32_t ring = std::max<uint32_t>(down.widest, 1);
  // An output row's taps are at most `widest` consecutive source rows, so taken modulo ring they
  // fall in distinct slots. A slot is refiltered only when it holds a different row.
  std::vector<float> rows(std::size_t{ring} * width);
  std::vector<int64_t> held(ring, -1);
  auto row_of = [&](uint32_t sy) -> const float* {
    const uint32_t slot = sy % ring;
    float* dst = rows.data() + std::size_t{slot} * width;
    if (held[slot] != sy) {
      const uint8_t* src = source.pixels.data() + std::size_t{sy} * source.width;
      for (uint32_t x = 0; x < width; ++x) {
        const float* w = across.weights.data() + across.start[x];
        const uint32_t n = across.start[x + 1] - across.start[x];
        const uint8_t* s = src + across.first[x];
        float acc = 0.0f;
        for (uint32_t k = 0; k < n; ++k) acc += static_cast<float>(s[k]) * w[k];
        dst[x] = acc;
      }
      held[slot] = sy;
    }
    return dst;
  };

  GrayImage out(width, height);
  std::vector<float> acc(width);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const uint32_t n = down.start[y + 1] - down.start[y];
    for (uint32_t k = 0; k < n; ++k) {
      const float w = down.weights[down.start[y] + k];
      const float* r = row_of(down.first[y] + k);
      for (uint32_t x = 0; x < width; ++x) acc[x] += r[x] * w;
    }
    uint8_t* o = out.pixels.data() + std::size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) o[x] = to_byte(acc[x]);
  }
  return out;
}

}  // namespace mir
