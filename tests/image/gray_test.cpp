/*
 * Checks the grayscale conversion and the Catmull-Rom resize of gray images: exact luminance
 * values, flat images staying flat at any size, a step edge keeping its far levels, and a very
 * tall input.
 */
#include <gtest/gtest.h>

#include "image/gray.h"
#include "image/helpers.h"

namespace mir {
namespace {

TEST(ToGray, UsesLuminanceWeightsAndIgnoresAlpha) {
  Image img(4, 1, {255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 7, 255, 255, 255, 255});
  GrayImage g = to_gray(img.view());
  // Full red, green and blue give 54, 182 and 18, alpha values of 0 and 7 change nothing, and
  // white still reaches 255.
  EXPECT_EQ(g.pixels, (std::vector<uint8_t>{54, 182, 18, 255}));
}

TEST(ResizeCatmullRom, KeepsFlatAreasAndEdges) {
  GrayImage flat(7, 5, 123);
  EXPECT_EQ(resize_catmull_rom(flat, 21, 15), GrayImage(21, 15, 123));
  EXPECT_EQ(resize_catmull_rom(flat, 3, 2), GrayImage(3, 2, 123));
  EXPECT_EQ(resize_catmull_rom(flat, 7, 5), flat);
  EXPECT_TRUE(resize_catmull_rom(flat, 0, 5).empty());

  // A step from black to white enlarged twice: the far sides keep their
  // levels; the cubic overshoot is clamped.
  GrayImage step(8, 3, 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 4; x < 8; ++x) step.at(x, y) = 255;
  GrayImage big = resize_catmull_rom(step, 16, 6);
  for (uint32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(big.at(0, y), 0);
    EXPECT_EQ(big.at(15, y), 255);
    // Each pixel may sit at most 1 below its left neighbour, so the ramp across the edge keeps
    // rising.
    for (uint32_t x = 1; x < 16; ++x) EXPECT_GE(big.at(x, y) + 1, big.at(x - 1, y) - 0) << x;
  }
}

TEST(ResizeCatmullRom, TallPictureWorksRowByRow) {
  GrayImage tall(3, 40000, 200);
  GrayImage out = resize_catmull_rom(tall, 5, 30000);
  EXPECT_EQ(out, GrayImage(5, 30000, 200));
}

}  // namespace
}  // namespace mir
