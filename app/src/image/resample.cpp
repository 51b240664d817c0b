#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/encode.h"

namespace mir {

namespace {

// Source taps of every output position along one axis, normalised to sum 1.
struct Taps {
  std::vector<uint32_t> first;   // first source index per output position
  std::vector<uint32_t> start;   // index into weights per output position, plus an end
  std::vector<float> weights;
};

float triangle(float x) {
  const float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

Taps make_taps(uint32_t src, uint32_t dst) {
  Taps t;
  t.first.reserve(dst);
  t.start.reserve(dst + 1);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float scale = ratio < 1.0f ? 1.0f : ratio;  // support widened when shrinking
  const float support = scale;
  for (uint32_t out = 0; out < dst; ++out) {
    // Centre of the output pixel in source coordinates.
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const int64_t lo = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0, int64_t{src} - 1);
    const int64_t hi = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), lo + 1, src);
    const float c = centre - 0.5f;  // source pixel i is centred at i + 0.5
    t.first.push_back(static_cast<uint32_t>(lo));
    t.start.push_back(static_cast<uint32_t>(t.weights.size()));
    const std::size_t begin = t.weights.size();
    float sum = 0.0f;
    for (int64_t i = lo; i < hi; ++i) {
      const float w = triangle((static_cast<float>(i) - c) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    for (std::size_t k = begin; k < t.weights.size(); ++k) t.weights[k] /= sum;
  }
  t.start.push_back(static_cast<uint32_t>(t.weights.size()));
  return t;
}

// acc[i] += src[i] · w. The SSE2 path does in each lane exactly the scalar
// operations in the same order (convert, multiply, add), so results are the
// same to the bit.
void accumulate_row(float* __restrict acc, const uint8_t* __restrict src, std::size_t n, float w) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 wv = _mm_set1_ps(w);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                          _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) {
      float* a = acc + i + 4 * k;
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), _mm_mul_ps(_mm_cvtepi32_ps(q[k]), wv)));
    }
  }
#endif
  for (; i < n; ++i) acc[i] += static_cast<float>(src[i]) * w;
}

// Clamped to 0..255, rounded half away from zero (as std::round, without the call).
uint8_t to_channel(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  const int whole = static_cast<int>(v);
  return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace

ImageSize fit_within(uint32_t width, uint32_t height, uint32_t box) {
  if (width == 0 || height == 0) return {};
  const double r = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [r](uint32_t v) {
    const double s = std::round(static_cast<double>(v) * r);
    return s < 1.0 ? 1u : static_cast<uint32_t>(s);
  };
  return {side(width), side(height)};
}

Image resize_triangle(ImageView src, uint32_t width, uint32_t height) {
  Image out(width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 0));
  if (!src.valid() || width == 0 || height == 0) return out;
  const std::size_t src_stride = std::size_t{src.width} * 4;
  if (src.width == width && src.height == height) {
    std::memcpy(out.pixels.data(), src.pixels.data(), out.pixels.size());
    return out;
  }

  // Rows first, then columns, one output row at a time: the intermediate is a
  // single row of floats, so memory stays small however large the source is.
  // An axis whose size does not change is an exact identity and is skipped.
  const bool same_rows = src.height == height;
  const bool same_cols = src.width == width;
  const Taps vt = same_rows ? Taps{} : make_taps(src.height, height);
  const Taps ht = same_cols ? Taps{} : make_taps(src.width, width);
  std::vector<float> row(src_stride);

  for (uint32_t oy = 0; oy < height; ++oy) {
    if (same_rows) {
      const uint8_t* s = src.pixels.data() + oy * src_stride;
      for (std::size_t k = 0; k < src_stride; ++k) row[k] = static_cast<float>(s[k]);
    } else {
      std::fill(row.begin(), row.end(), 0.0f);
      float* acc = row.data();
      for (uint32_t k = vt.start[oy]; k < vt.start[oy + 1]; ++k) {
        const float w = vt.weights[k];
        const uint8_t* s = src.pixels.data() + std::size_t{vt.first[oy] + (k - vt.start[oy])} * src_stride;
        accumulate_row(acc, s, src_stride, w);
      }
    }

    uint8_t* d = out.pixels.data() + std::size_t{oy} * width * 4;
    if (same_cols) {
      for (std::size_t k = 0; k < src_stride; ++k) d[k] = to_channel(row[k]);
      continue;
    }
    for (uint32_t ox = 0; ox < width; ++ox, d += 4) {
      float t0 = 0.0f, t1 = 0.0f, t2 = 0.0f, t3 = 0.0f;
      const float* p = row.data() + std::size_t{ht.first[ox]} * 4;
      for (uint32_t k = ht.start[ox]; k < ht.start[ox + 1]; ++k, p += 4) {
        const float w = ht.weights[k];
        t0 += p[0] * w;
        t1 += p[1] * w;
        t2 += p[2] * w;
        t3 += p[3] * w;
      }
      d[0] = to_channel(t0);
      d[1] = to_channel(t1);
      d[2] = to_channel(t2);
      d[3] = to_channel(t3);
    }
  }
  return out;
}

Image fit_thumbnail(ImageView picture) {
  const ImageSize s = fit_within(picture.width, picture.height, kThumbnailBox);
  return resize_triangle(picture, s.width, s.height);
}

Result<std::string> thumbnail_jpeg(ImageView picture) {
  if (!picture.valid()) return err("thumbnail: the picture has no pixels or too few bytes");
  return encode_jpeg(fit_thumbnail(picture), kJpegQuality);
}

}  // namespace mir
