// The fit rule, the triangle resampler and the fingerprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "image/decode.h"
#include "image/fingerprint.h"
#include "image/resample.h"
#include "helpers.h"

namespace mir {
namespace {

TEST(ImageFit, Cases) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  } cases[] = {
      {1920, 1080, 640, 360}, {100, 50, 640, 320},   {3000, 10, 640, 2},   {1, 5000, 1, 640},
      {640, 640, 640, 640},   {1, 1, 640, 640},      {641, 1, 640, 1},     {65535, 4096, 640, 40},
      {1000, 999, 640, 639},  {5000, 1, 640, 1},     {1279, 640, 640, 320}, {0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h), (ImageSize{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
  EXPECT_EQ(fit_within(200, 100, 17), (ImageSize{17, 9}));  // 8.5 rounds away from zero
}

// Straight from the definition, in double precision over the whole source.
double tri(double x) { return std::fabs(x) < 1 ? 1 - std::fabs(x) : 0; }
std::vector<double> axis_weights(uint32_t src, uint32_t dst, uint32_t out) {
  const double ratio = double(src) / dst, scale = std::max(1.0, ratio), centre = (out + 0.5) * ratio;
  std::vector<double> w(src);
  double sum = 0;
  for (uint32_t i = 0; i < src; ++i) sum += w[i] = tri((i + 0.5 - centre) / scale);
  for (double& v : w) v /= sum;
  return w;
}
Image reference_resize(const Image& s, uint32_t w, uint32_t h) {
  Image out(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  for (uint32_t oy = 0; oy < h; ++oy) {
    const auto wy = axis_weights(s.height, h, oy);
    for (uint32_t ox = 0; ox < w; ++ox) {
      const auto wx = axis_weights(s.width, w, ox);
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (uint32_t y = 0; y < s.height; ++y) {
          if (wy[y] == 0) continue;
          for (uint32_t x = 0; x < s.width; ++x) v += wy[y] * wx[x] * s.pixels[(y * s.width + x) * 4 + c];
        }
        out.pixels[(oy * w + ox) * 4 + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

TEST(ImageResize, SmallKnownInputs) {
  auto row = [](std::vector<uint8_t> grey) {
    Image img(static_cast<uint32_t>(grey.size()), 1, {});
    for (uint8_t g : grey) img.pixels.insert(img.pixels.end(), {g, g, g, 255});
    return img;
  };
  auto greys = [](const Image& img) {
    std::vector<int> out;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) out.push_back(img.pixels[i]);
    return out;
  };
  // Halving: the two pixels weigh equally; 127.5 rounds away from zero.
  EXPECT_EQ(greys(resize_triangle(row({0, 255}), 1, 1)), (std::vector<int>{128}));
  // A third: weights 2/7, 3/7, 2/7 (the support is three pixels wide).
  EXPECT_EQ(greys(resize_triangle(row({0, 90, 180}), 1, 1)), (std::vector<int>{90}));
  EXPECT_EQ(greys(resize_triangle(row({70, 0, 0}), 1, 1)), (std::vector<int>{20}));
  // Doubling: linear interpolation between pixel centres, edges held.
  EXPECT_EQ(greys(resize_triangle(row({0, 200}), 4, 1)), (std::vector<int>{0, 50, 150, 200}));
  // Rows and columns both: 2 × 2 to 1 × 1 is the mean.
  Image sq(2, 2, {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 41, 0, 0, 255});
  EXPECT_EQ(resize_triangle(sq, 1, 1).pixels, (std::vector<uint8_t>{25, 0, 0, 255}));
}

TEST(ImageResize, AlphaIsFilteredLikeAnyChannel) {
  // No premultiplying: a transparent red next to an opaque blue gives half of each.
  Image img(2, 1, {255, 0, 0, 0, 0, 0, 255, 255});
  EXPECT_EQ(resize_triangle(img, 1, 1).pixels, (std::vector<uint8_t>{128, 0, 128, 128}));
}

TEST(ImageResize, SameSizeCopiesAndSolidStaysSolid) {
  const Image p = test::pattern_image(13, 7);
  EXPECT_EQ(resize_triangle(p, 13, 7).pixels, p.pixels);
  const Image solid = test::solid_image(37, 23, 200, 3, 255, 77);
  for (auto [w, h] : {std::pair{17u, 16u}, {640u, 398u}, {37u, 5u}, {3u, 23u}, {1u, 1u}}) {
    EXPECT_EQ(resize_triangle(solid, w, h).pixels, test::solid_image(w, h, 200, 3, 255, 77).pixels) << w << "x" << h;
  }
}

TEST(ImageResize, AgreesWithTheDefinition) {
  const Image src = test::pattern_image(45, 31, 7);
  for (auto [w, h] : {std::pair{17u, 16u}, {20u, 31u}, {45u, 9u}, {100u, 70u}, {30u, 50u}, {7u, 3u}}) {
    const Image got = resize_triangle(src, w, h);
    const Image want = reference_resize(src, w, h);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
      ASSERT_NEAR(got.pixels[i], want.pixels[i], 1) << w << "x" << h << " byte " << i;
    }
  }
}

// The classic two-pass form in single precision: a whole float image of the
// row pass, then the column pass, scalar code only. The resampler streams one
// row at a time and uses SIMD; it must agree to the bit.
Image two_pass_float(const Image& s, uint32_t w, uint32_t h) {
  auto pass = [](uint32_t src, uint32_t dst, uint32_t out, std::vector<float>& ws) {
    const float ratio = float(src) / float(dst), scale = ratio < 1.0f ? 1.0f : ratio;
    const float centre = (float(out) + 0.5f) * ratio;
    const int64_t lo = std::clamp<int64_t>(int64_t(std::floor(centre - scale)), 0, int64_t(src) - 1);
    const int64_t hi = std::clamp<int64_t>(int64_t(std::ceil(centre + scale)), lo + 1, src);
    ws.clear();
    float sum = 0;
    for (int64_t i = lo; i < hi; ++i) {
      const float d = std::fabs((float(i) - (centre - 0.5f)) / scale);
      ws.push_back(d < 1.0f ? 1.0f - d : 0.0f);
      sum += ws.back();
    }
    for (float& x : ws) x /= sum;
    return uint32_t(lo);
  };
  std::vector<float> mid(std::size_t{s.width} * h * 4), ws;
  for (uint32_t oy = 0; oy < h; ++oy) {
    const uint32_t lo = pass(s.height, h, oy, ws);
    for (uint32_t x = 0; x < s.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        float t = 0;
        for (std::size_t k = 0; k < ws.size(); ++k) t += float(s.pixels[((lo + k) * s.width + x) * 4 + c]) * ws[k];
        mid[(std::size_t{oy} * s.width + x) * 4 + c] = t;
      }
    }
  }
  Image out(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  for (uint32_t ox = 0; ox < w; ++ox) {
    const uint32_t lo = pass(s.width, w, ox, ws);
    for (uint32_t y = 0; y < h; ++y) {
      for (int c = 0; c < 4; ++c) {
        float t = 0;
        for (std::size_t k = 0; k < ws.size(); ++k) t += mid[(std::size_t{y} * s.width + lo + k) * 4 + c] * ws[k];
        out.pixels[(std::size_t{y} * w + ox) * 4 + c] = uint8_t(std::round(std::clamp(t, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

TEST(ImageResize, StreamingAndSimdMatchTheTwoPassFormExactly) {
  for (auto [sw, sh, w, h] : {std::array<uint32_t, 4>{45, 31, 17, 16}, {100, 80, 33, 27}, {37, 23, 90, 41},
                              {64, 48, 64, 20}, {61, 19, 12, 19}}) {
    const Image src = test::pattern_image(sw, sh, sw * sh);
    EXPECT_EQ(resize_triangle(src, w, h).pixels, two_pass_float(src, w, h).pixels)
        << sw << "x" << sh << " -> " << w << "x" << h;
  }
}

TEST(ImageResize, EmptyOrShortSourceGivesTransparentBlack) {
  std::vector<uint8_t> few(10, 0xFF);
  const Image r = resize_triangle(ImageView{4, 4, few}, 2, 2);
  EXPECT_EQ(r.width, 2u);
  EXPECT_EQ(r.pixels, std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(resize_triangle(ImageView{}, 0, 0).pixels.empty());
}

TEST(ImageThumbnail, FitsAndEncodesAsJpeg) {
  const Image src = test::pattern_image(1920, 1080);
  const Image fitted = fit_thumbnail(src);
  EXPECT_EQ(fitted.width, 640u);
  EXPECT_EQ(fitted.height, 360u);
  auto jpg = thumbnail_jpeg(test::pattern_image(100, 50));
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  auto back = decode_image(std::string_view(*jpg));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 640u);
  EXPECT_EQ(back->height, 320u);
  EXPECT_FALSE(thumbnail_jpeg(ImageView{}).ok());
}

// --- fingerprint -----------------------------------------------------------

Image grey_image(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)>& f) {
  Image img(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels.data() + (y * w + x) * 4;
      p[0] = p[1] = p[2] = f(x, y);
      p[3] = 255;
    }
  }
  return img;
}

TEST(ImageFingerprint, OneColourGivesZeroBits) {
  for (const Image& img : {test::solid_image(17, 16, 9, 99, 200), test::solid_image(1920, 1080, 255, 255, 255),
                           test::solid_image(3, 2, 0, 0, 0, 0)}) {
    EXPECT_EQ(image_fingerprint(img), ImageFingerprint{});
  }
}

TEST(ImageFingerprint, ColumnsDarkeningToTheRightGiveAllOnes) {
  const Image img = grey_image(17, 16, [](uint32_t x, uint32_t) { return uint8_t(250 - 15 * x); });
  const ImageFingerprint fp = image_fingerprint(img);
  for (uint64_t w : fp.words) EXPECT_EQ(w, ~uint64_t{0});
  // Brightening to the right: all zeros.
  const Image up = grey_image(17, 16, [](uint32_t x, uint32_t) { return uint8_t(10 + 15 * x); });
  EXPECT_EQ(image_fingerprint(up), ImageFingerprint{});
}

TEST(ImageFingerprint, BitLayout) {
  struct Case {
    uint32_t x, y;        // the one pixel brighter than its right neighbour
    unsigned bit;         // 16·y + x
    unsigned byte, mask;  // in the stored form
  } cases[] = {
      {0, 0, 0, 0, 0x01}, {7, 0, 7, 0, 0x80}, {8, 0, 8, 1, 0x01}, {9, 3, 57, 7, 0x02},
      {0, 4, 64, 8, 0x01}, {15, 15, 255, 31, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y);
    const Image img = grey_image(17, 16, [&](uint32_t x, uint32_t y) { return uint8_t(x == c.x && y == c.y ? 200 : 100); });
    const ImageFingerprint fp = image_fingerprint(img);
    for (unsigned b = 0; b < 256; ++b) ASSERT_EQ(fp.bit(b), b == c.bit) << "bit " << b;
    EXPECT_EQ(fp.words[c.bit / 64], uint64_t{1} << (c.bit % 64));
    const auto bytes = fingerprint_bytes(fp);
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], i == c.byte ? c.mask : 0u) << "byte " << i;
    EXPECT_EQ(fingerprint_from_bytes(bytes), fp);
  }
}

TEST(ImageFingerprint, GreyWeightsIgnoreAlpha) {
  // Equal grey by the weights (2126, 7152, 722): pure green 10 against red 33 and blue 5:
  // 7152·10/10000 = 7.15 and 2126·33/10000 + 722·5/10000 = 7.37 both truncate to 7.
  Image img = test::solid_image(17, 16, 33, 0, 5);
  for (uint32_t y = 0; y < 16; ++y) {
    uint8_t* p = img.pixels.data() + (y * 17 + 3) * 4;
    p[0] = 0, p[1] = 10, p[2] = 0, p[3] = 0;  // transparent, still counts by colour
  }
  EXPECT_EQ(image_fingerprint(img), ImageFingerprint{});
  // One more unit of green makes column 3 brighter than column 4: bit 3 of each row.
  for (uint32_t y = 0; y < 16; ++y) img.pixels[(y * 17 + 3) * 4 + 1] = 12;
  const ImageFingerprint fp = image_fingerprint(img);
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(fp.bit(b), b % 16 == 3) << b;
}

TEST(ImageFingerprint, LargePicturesAreFittedFirst) {
  const Image big = test::pattern_image(1300, 700, 3);
  EXPECT_EQ(image_fingerprint(big), image_fingerprint_of_fitted(fit_thumbnail(big)));
  // At most 640 a side: no fit, straight to 17 × 16.
  const Image small = test::pattern_image(640, 200, 3);
  EXPECT_EQ(image_fingerprint(small), image_fingerprint_of_fitted(small));
}

TEST(ImageFingerprint, FixtureImage) {
  // A horizontal ramp with a bright vertical bar: bits are set only where the
  // bar's right edge falls, and identically in every row.
  const Image img = grey_image(68, 48, [](uint32_t x, uint32_t) { return uint8_t(x >= 20 && x < 28 ? 240 : 3 * x); });
  const ImageFingerprint fp = image_fingerprint(img);
  const auto bytes = fingerprint_bytes(fp);
  for (unsigned y = 0; y < 16; ++y) {
    const unsigned row = bytes[2 * y] | (bytes[2 * y + 1] << 8);
    EXPECT_EQ(row, bytes[0] | (bytes[1] << 8u)) << "row " << y;
  }
  // Columns are 4 source pixels wide and the filter reaches 4 pixels to either
  // side: the bar covers columns 5 and 6 and bleeds into 4 and 7. The ramp climbs
  // everywhere else, so only the bar's falling edge sets bits: 6 > 7 and 7 > 8.
  EXPECT_EQ(bytes[0] | (bytes[1] << 8u), (1u << 6) | (1u << 7));
}

TEST(ImageFingerprint, StoredFormRoundTripsAndRejectsOtherLengths) {
  ImageFingerprint fp;
  fp.words = {0x0123456789ABCDEFull, 0, ~0ull, 0x8000000000000001ull};
  const auto bytes = fingerprint_bytes(fp);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[24], 0x01);
  EXPECT_EQ(bytes[31], 0x80);
  EXPECT_EQ(fingerprint_from_bytes(bytes), fp);
  std::vector<uint8_t> short31(bytes.begin(), bytes.end() - 1);
  EXPECT_FALSE(fingerprint_from_bytes(short31).has_value());
  EXPECT_EQ(image_fingerprint(ImageView{5, 5, short31}), ImageFingerprint{});
}

}  // namespace
}  // namespace mir
