/*
 * Checks the mosaic blur in three parts. It checks the cell size derived from the picture size,
 * the Gaussian sigma derived from the cell, and the kernel built from that sigma. It checks that
 * mosaic_region, which works from cell sums, produces exactly the bytes of mosaic_region_plain and
 * leaves every pixel outside the region alone. It checks that blur_areas applies its areas in
 * order on the already changed pixels and returns how many it applied.
 */
#include "blur/mosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace mir {
namespace {

// Every byte, alpha included, comes from a seeded generator, so each case is random yet
// repeatable.
Image random_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Image img(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  return img;
}

TEST(BlurCells, CellSizeSigmaAndKernelLength) {
  struct Case {
    std::uint32_t w, h, cell;
    float sigma;
    std::size_t taps;
  };
  // The rows fit a cell of ⌊min(w, h) / 3⌋ held between 8 and 28, so 60 × 60 gives 20 and 3 × 3
  // gives 8. In each row the sigma is 0.6 times the cell.
  const Case cases[] = {
      {20, 100, 8, 4.8f, 29},     // ⌊20/3⌋ = 6, raised to 8
      {300, 200, 28, 16.8f, 109}, // ⌊200/3⌋ = 66, lowered to 28
      {60, 60, 20, 12.0f, 77},
      {3, 3, 8, 4.8f, 29},
      {3840, 2160, 28, 16.8f, 109},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "×" << c.h);
    EXPECT_EQ(blur_cell_size(c.w, c.h), c.cell);
    EXPECT_FLOAT_EQ(blur_sigma(c.cell), c.sigma);
    EXPECT_EQ(gaussian_kernel(blur_sigma(c.cell)).size(), c.taps);
  }
  // The kernel length comes from truncating a value derived from sigma and bumping an even result
  // to the next odd number, with a floor of 3 taps.
  EXPECT_EQ(gaussian_kernel(0.5f).size(), 3u);  // never below 3 taps
  EXPECT_EQ(gaussian_kernel(1.0f).size(), 5u);  // 4.33 truncated to 4, even: raised to 5
  EXPECT_EQ(gaussian_kernel(1.2f).size(), 5u);  // 5.67 truncated to 5
}

TEST(BlurCells, KernelIsTheNormalisedGaussian) {
  const auto k = gaussian_kernel(4.8f);
  double sum = 0;
  for (double w : k) sum += w;
  // The weights sum to one, so blurring a flat area keeps its value.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  const std::size_t mid = k.size() / 2;
  for (std::size_t i = 0; i < mid; ++i) EXPECT_DOUBLE_EQ(k[i], k[k.size() - 1 - i]);
  // s is the float 4.8f widened to double, so the expected ratio uses the same sigma the kernel
  // was built from. Three taps right of the centre the weight must fall by exp(−9 / (2s²)).
  const double s = 4.8f;
  EXPECT_NEAR(k[mid + 3] / k[mid], std::exp(-9.0 / (2 * s * s)), 1e-12);
}

TEST(BlurMosaic, CellSumsGiveThePixelByPixelResult) {
  struct Case {
    std::uint32_t pw, ph;
    PixelRegion region;
  };
  const Case cases[] = {
      {40, 30, {5, 4, 10, 12}},      // 10 wide, cell 8: a second column of cells 2 pixels wide
      {64, 64, {0, 0, 64, 64}},      // whole picture, cell 21
      {120, 90, {7, 3, 101, 86}},    // cell 28, ragged last cells
      {30, 200, {2, 10, 3, 180}},    // 3 pixels wide: narrower than one cell
      {100, 100, {97, 97, 3, 3}},    // bottom-right corner
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.region.width << "×" << c.region.height);
    Image fast = random_picture(c.pw, c.ph, seed++);
    Image slow = fast;
    // A copy taken before either pass, used to check that pixels outside the region are unchanged.
    const Image before = fast;
    mosaic_region(fast, c.region);
    mosaic_region_plain(slow, c.region);
    // The fast cell-sum path must match the plain pixel-by-pixel path byte for byte, including at
    // ragged last cells.
    EXPECT_EQ(fast.pixels, slow.pixels);
    // Outside the region nothing changed.
    for (std::uint32_t y = 0; y < c.ph; ++y)
      for (std::uint32_t x = 0; x < c.pw; ++x) {
        const bool inside = x >= c.region.x && x < c.region.x + c.region.width && y >= c.region.y &&
                            y < c.region.y + c.region.height;
        if (inside) continue;
        const std::size_t i = (std::size_t{y} * c.pw + x) * 4;
        ASSERT_TRUE(std::equal(&fast.pixels[i], &fast.pixels[i] + 4, &before.pixels[i])) << x << "," << y;
      }
  }
}

TEST(BlurMosaic, OneColourStaysTheSame) {
  Image img(50, 40, std::vector<std::uint8_t>(50 * 40 * 4));
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // Alpha is 77 rather than 255, so the check covers a non-opaque channel too.
    img.pixels[i] = 201, img.pixels[i + 1] = 13, img.pixels[i + 2] = 255, img.pixels[i + 3] = 77;
  }
  const Image before = img;
  // Both areas cover at least 3 × 3 pixels, so blur_areas reports 2 even though no pixel changes.
  EXPECT_EQ(blur_areas(img, std::vector<Area>{{0, 0, 1, 1}, {0.2, 0.1, 0.5, 0.5}}), 2u);
  EXPECT_EQ(img.pixels, before.pixels);
}

TEST(BlurMosaic, AreasApplyInOrderAndOverlapsCompound) {
  const std::vector<Area> areas = {{0.1, 0.1, 0.5, 0.5}, {0.3, 0.3, 0.5, 0.5}, {0.5, 0.5, 0.001, 0.001}};
  Image img = random_picture(80, 60, 7);
  Image expected = img;
  mosaic_region(expected, *area_region(areas[0], 80, 60));
  // The second area is applied to the pixels the first one produced, so where they overlap the
  // blur compounds.
  mosaic_region(expected, *area_region(areas[1], 80, 60));  // from the first one's pixels
  EXPECT_EQ(blur_areas(img, areas), 2u);                     // the third covers no 3 × 3
  EXPECT_EQ(img.pixels, expected.pixels);
}

}  // namespace
}  // namespace mir
