/*
 * Checks how a requested blur area is read from JSON and mapped onto pixels. read_area accepts
 * either an object with x, y, w and h or an array of exactly four numbers, and read_areas takes an
 * array of such areas. area_region turns fractions of the picture into a PixelRegion. It clips the
 * region to the picture and gives nothing for a region that ends up narrower or shorter than 3
 * pixels.
 */
#include "blur/area.h"

#include <gtest/gtest.h>

namespace mir {
namespace {

TEST(BlurArea, ReadsObjectsAndArraysAlike) {
  struct Case {
    std::string json;
    std::optional<Area> area;  // none: refused
  };
  // Keys may come in any order and unknown keys are ignored. A wrong count, a missing key, a
  // string or null value, or a JSON string holding the numbers is refused.
  const Case cases[] = {
      {R"({"x":0.1,"y":0.2,"w":0.3,"h":0.4})", Area{0.1, 0.2, 0.3, 0.4}},
      {R"([0.1,0.2,0.3,0.4])", Area{0.1, 0.2, 0.3, 0.4}},
      {R"({"h":1,"w":2,"note":"ignored","y":-3,"x":4})", Area{4, -3, 2, 1}},
      {R"([0,0,1,1])", Area{0, 0, 1, 1}},
      {R"([0.1,0.2,0.3])", std::nullopt},
      {R"([0.1,0.2,0.3,0.4,0.5])", std::nullopt},
      {R"({"x":0.1,"y":0.2,"w":0.3})", std::nullopt},
      {R"({"x":"0.1","y":0.2,"w":0.3,"h":0.4})", std::nullopt},
      {R"([0.1,null,0.3,0.4])", std::nullopt},
      {R"("0,0,1,1")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Every input here is valid JSON, so the parse result is dereferenced unchecked and only
    // read_area can refuse it.
    auto a = read_area(*parse_json_strict(c.json));
    ASSERT_EQ(a.ok(), c.area.has_value()) << (a.ok() ? "" : a.error());
    if (c.area) {
      EXPECT_EQ(*a, *c.area);
    }
  }
  // The error texts are pinned exactly: an array reports its length and an object names the first
  // missing field.
  EXPECT_EQ(read_area(*parse_json_strict("[1,2,3]")).error(), "invalid length 3, expected an array of four numbers");
  EXPECT_EQ(read_area(*parse_json_strict(R"({"x":1,"y":2,"w":3})")).error(), "missing field `h`");
  // One bad element refuses the whole list, and a lone area object is not taken as a list of one.
  EXPECT_FALSE(read_areas(*parse_json_strict(R"([[0,0,1,1],[1,2,3]])")).ok());
  EXPECT_FALSE(read_areas(*parse_json_strict(R"({"x":0,"y":0,"w":1,"h":1})")).ok());
  EXPECT_TRUE(read_areas(*parse_json_strict("[]"))->empty());
}

TEST(BlurArea, PixelBoundsClipAndSkip) {
  struct Case {
    std::string name;
    Area area;
    std::uint32_t w, h;
    std::optional<PixelRegion> region;
  };
  // The pixel count comes from where the edges fall, not from the width alone. A width of 0.002 on
  // 1000 pixels gives 2 pixels from 0.5, which is skipped, but 3 from 0.1. For clipping, {0.9,
  // 0.8, 0.5, 0.5} on 100 × 50 spans x 90..140 and y 40..65, which is cut to 10 × 10 at (90, 40).
  // Edges of ±1e300 and widths of 1e308 must still clip to the picture rather than overflow.
  const Case cases[] = {
      {"2 × 2 pixels: skipped", {0.5, 0.5, 0.002, 0.002}, 1000, 1000, std::nullopt},
      {"the same size from 0.1 rounds to 3 × 3", {0.1, 0.1, 0.002, 0.002}, 1000, 1000, PixelRegion{100, 100, 3, 3}},
      {"starting at the right edge", {1.0, 0, 0.5, 0.5}, 100, 100, std::nullopt},
      {"starting at the bottom edge", {0, 1.0, 0.5, 0.5}, 100, 100, std::nullopt},
      {"past the right and bottom edges: clipped", {0.9, 0.8, 0.5, 0.5}, 100, 50, PixelRegion{90, 40, 10, 10}},
      {"starting left of the picture: clipped", {-0.5, -1, 0.7, 1.2}, 100, 50, PixelRegion{0, 0, 20, 10}},
      {"negative width", {0.5, 0.5, -0.2, 0.2}, 100, 100, std::nullopt},
      {"negative height", {0.5, 0.5, 0.2, -0.2}, 100, 100, std::nullopt},
      {"whole picture", {0, 0, 1, 1}, 3840, 2160, PixelRegion{0, 0, 3840, 2160}},
      {"far outside, huge numbers", {-1e300, -1e300, 1e308, 1e308}, 10, 10, PixelRegion{0, 0, 10, 10}},
      {"exactly 3 pixels wide", {0, 0, 0.03, 1}, 100, 100, PixelRegion{0, 0, 3, 100}},
      {"2 pixels wide", {0, 0, 0.02, 1}, 100, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(area_region(c.area, c.w, c.h), c.region);
  }
}

}  // namespace
}  // namespace mir
