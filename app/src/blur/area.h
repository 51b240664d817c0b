// A rectangle to blur, in fractions of the picture (x, y, w, h), and the pixel
// region it covers. Values outside 0..1, negative sizes and rectangles past the
// edges are allowed: the bounds clip them, and a region under 3 × 3 pixels is
// not used.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace mir {

struct Area {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Area&) const = default;
};

// An object with the numbers x, y, w, h (other keys ignored) or an array of
// exactly four numbers in that order.
Result<Area> read_area(const OrderedJson& v);
Result<std::vector<Area>> read_areas(const OrderedJson& v);

struct PixelRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRegion&) const = default;
};

inline constexpr std::uint32_t kBlurMinSide = 3;

// The pixels an area covers in a width × height picture; none when it starts
// at or past the right or bottom edge or covers less than 3 × 3 pixels.
std::optional<PixelRegion> area_region(const Area& a, std::uint32_t width, std::uint32_t height);

}  // namespace mir
