#include <gtest/gtest.h>

#include <random>

#include "ocr/filters.h"
#include "support/pictures.h"

namespace mir {
namespace {
using test::rgba_of;

GrayImage gray_of(uint32_t w, uint32_t h, std::initializer_list<uint8_t> px) {
  return GrayImage(w, h, std::vector<uint8_t>(px));
}

void fill_rect(GrayImage& g, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t v) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) g.at(x, y) = v;
}

TEST(InvertIfDark, DecidesByTheUpperMiddleOfTheBorder) {
  struct Case {
    const char* what;
    GrayImage picture;
    bool inverted;
  };
  // One row: the row counts twice, plus its first and last pixel: seven 0s and
  // seven 200s; the upper middle value is 200.
  std::vector<Case> cases = {
      {"upper middle of an even sample", gray_of(6, 1, {0, 0, 0, 200, 200, 200}), false},
      {"border exactly 128", GrayImage(4, 4, 128), false},
      {"border 127", GrayImage(4, 4, 127), true},
      {"black page, white text inside", gray_of(3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0}), true},
      {"white page, black text inside", gray_of(3, 3, {255, 255, 255, 255, 0, 255, 255, 255, 255}), false},
  };
  for (auto& c : cases) {
    GrayImage out = invert_if_dark(rgba_of(c.picture).view());
    GrayImage expected = c.picture;
    if (c.inverted)
      for (auto& p : expected.pixels) p = static_cast<uint8_t>(255 - p);
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(StretchContrast, SpreadsOnlyAWideEnoughRange) {
  auto halves = [](uint8_t a, uint8_t b) {
    GrayImage g(10, 10, a);
    fill_rect(g, 0, 5, 10, 5, b);
    return g;
  };
  GrayImage flat(8, 8, 90);
  stretch_contrast(flat);
  EXPECT_EQ(flat, GrayImage(8, 8, 90));

  GrayImage narrow = halves(100, 116);
  stretch_contrast(narrow);
  EXPECT_EQ(narrow, halves(100, 116));

  GrayImage wide = halves(100, 117);
  stretch_contrast(wide);
  EXPECT_EQ(wide, halves(0, 255));
}

TEST(StretchContrast, MapsLevelsBitExactly) {
  // 200 pixels: cut is 2, so low = 10 and high = 210.
  GrayImage g(200, 1, 110);
  g.pixels[0] = g.pixels[1] = 10;
  g.pixels[2] = g.pixels[3] = 210;
  g.pixels[4] = 60;   // 0.25 × 255 = 63.75
  g.pixels[5] = 5;    // below low
  g.pixels[6] = 250;  // above high
  g.pixels[7] = 11;   // 1/200 × 255 = 1.275
  stretch_contrast(g);
  EXPECT_EQ(g.pixels[0], 0);
  EXPECT_EQ(g.pixels[2], 255);
  EXPECT_EQ(g.pixels[4], 64);
  EXPECT_EQ(g.pixels[5], 0);
  EXPECT_EQ(g.pixels[6], 255);
  EXPECT_EQ(g.pixels[7], 1);
  EXPECT_EQ(g.pixels[100], 128);  // 127.5 rounds away from zero
}

// A dark button at (10, 10) on a white page, with light "text" pixels inside
// and one light pixel on its rim.
GrayImage button_page(uint32_t bw, uint32_t bh) {
  GrayImage g(100, 40, 255);
  fill_rect(g, 10, 10, bw, bh, 40);
  fill_rect(g, 15, 14, 6, 4, 230);  // text, 24 pixels
  g.at(10 + 1, 10 + 5) = 200;       // light pixel 1 from the left edge: rim
  return g;
}

TEST(InvertDarkBoxes, TurnsADarkButtonLight) {
  GrayImage g = button_page(30, 12);
  invert_dark_boxes(g);
  // f = 255 / (255 − 40); the background becomes white, the text dark.
  const float f = 255.0f / 215.0f;
  EXPECT_EQ(g.at(12, 12), 255);                                        // background
  EXPECT_EQ(g.at(16, 15), static_cast<uint8_t>(f * (255.0f - 230)));  // text: 29
  EXPECT_EQ(g.at(16, 15), 29);
  EXPECT_EQ(g.at(11, 15), 255);  // light rim pixel
  EXPECT_EQ(g.at(5, 5), 255);    // outside, untouched
}

TEST(InvertDarkBoxes, LeavesWhatIsNoBox) {
  struct Case {
    const char* what;
    GrayImage picture;
  };
  GrayImage ring(100, 60, 255);
  fill_rect(ring, 10, 10, 60, 30, 30);
  fill_rect(ring, 13, 13, 54, 24, 255);  // hollow: 504 pixels of a 1800 rectangle
  GrayImage cover(32, 14, 40);
  fill_rect(cover, 8, 4, 6, 4, 230);
  std::vector<Case> cases = {
      {"23 wide", button_page(23, 12)},
      {"11 high", button_page(30, 11)},
      {"covering the whole picture", cover},
      {"a dark ring", ring},
  };
  for (auto& c : cases) {
    GrayImage out = c.picture;
    invert_dark_boxes(out);
    EXPECT_EQ(out, c.picture) << c.what;
  }
}

// The plain window sum, for comparison.
GrayImage reference_threshold(const GrayImage& g, uint32_t r, float c) {
  GrayImage out(g.width, g.height, 255);
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      const uint32_t x0 = x > r ? x - r : 0, x1 = std::min(x + r + 1, g.width);
      const uint32_t y0 = y > r ? y - r : 0, y1 = std::min(y + r + 1, g.height);
      uint64_t sum = 0;
      for (uint32_t yy = y0; yy < y1; ++yy)
        for (uint32_t xx = x0; xx < x1; ++xx) sum += g.at(xx, yy);
      const float mean = static_cast<float>(sum) / static_cast<float>((x1 - x0) * (y1 - y0));
      out.at(x, y) = static_cast<float>(g.at(x, y)) < mean - c ? 0 : 255;
    }
  }
  return out;
}

TEST(AdaptiveThreshold, EqualsThePlainWindowMean) {
  std::mt19937 rng(7);
  GrayImage g(37, 23);
  for (auto& p : g.pixels) p = static_cast<uint8_t>(rng() % 256);
  for (uint32_t r : {0u, 1u, 3u, 12u, 50u}) {
    for (float c : {0.0f, 18.0f, -5.5f}) {
      EXPECT_EQ(adaptive_threshold(g, r, c), reference_threshold(g, r, c)) << "r " << r << " c " << c;
    }
  }
  // Edges: the window is cut at the border.
  EXPECT_EQ(adaptive_threshold(gray_of(3, 1, {0, 255, 255}), 1, 0), gray_of(3, 1, {0, 255, 255}));
  EXPECT_EQ(adaptive_threshold(GrayImage(9, 9, 77), 2, 0.5f), GrayImage(9, 9, 255));
}

TEST(PadWhite, FramesThePicture) {
  GrayImage g = gray_of(2, 1, {10, 20});
  EXPECT_EQ(pad_white(g, 0), g);
  GrayImage padded = pad_white(g, 2);
  ASSERT_EQ(padded.width, 6u);
  ASSERT_EQ(padded.height, 5u);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const uint8_t want = (y == 2 && x == 2) ? 10 : (y == 2 && x == 3) ? 20 : 255;
      EXPECT_EQ(padded.at(x, y), want) << x << "," << y;
    }
}

TEST(Filters, LargePictureNeedsNoDeepStack) {
  // One dark component spanning a large picture is walked without recursion.
  GrayImage g(2000, 2000, 0);
  invert_dark_boxes(g);  // covers the whole picture: not a box
  EXPECT_EQ(g.pixels[123456], 0);
}

}  // namespace
}  // namespace mir
