/*
 * Reads blur areas from JSON and maps an area to the pixel region it covers. read_areas reads a
 * sequence element by element through read_area and stops at the first bad element, passing its
 * error on. read_area takes either a four-number array or an object with x, y, w, h. area_region
 * clamps each edge to 0..1 and scales it by the picture size. It rounds outward to whole pixels
 * before checking the size.
 */
#include "blur/area.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace mir {

namespace {

Result<double> read_number(const OrderedJson& v, const char* field) {
  if (!v.is_number()) return err(fmt::format("{}: expected f64, found {}", field, v.type_name()));
  return v.get<double>();
}

// Clamped to the unsigned 32-bit range and truncated; NaN counts as 0.
std::uint32_t to_u32(double v) {
  // `!(v > 0)` is true for NaN as well as for zero and negatives, so all three give 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

double unit(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

Result<Area> read_area(const OrderedJson& v) {
  static constexpr const char* kFields[] = {"x", "y", "w", "h"};
  double values[4];
  if (v.is_array()) {
    if (v.size() != 4) return err(fmt::format("invalid length {}, expected an array of four numbers", v.size()));
    for (int i = 0; i < 4; ++i) {
      auto n = read_number(v[i], kFields[i]);
      if (!n) return std::move(n).take_error();
      values[i] = *n;
    }
  } else if (v.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = v.find(kFields[i]);
      if (it == v.end()) return err(fmt::format("missing field `{}`", kFields[i]));
      auto n = read_number(*it, kFields[i]);
      if (!n) return std::move(n).take_error();
      values[i] = *n;
    }
  } else {
    return err(fmt::format("invalid type: {}, expected struct Area", v.type_name()));
  }
  return Area{values[0], values[1], values[2], values[3]};
}

Result<std::vector<Area>> read_areas(const OrderedJson& v) {
  if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", v.type_name()));
  std::vector<Area> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto a = read_area(e);
    if (!a) return std::move(a).take_error();
    out.push_back(*a);
  }
  return out;
}

std::optional<PixelRegion> area_region(const Area& a, std::uint32_t width, std::uint32_t height) {
  // The start rounds down and the end rounds up, so partly covered pixels are included. For x =
  // 0.25, w = 0.5 in a width of 10, x0 = floor(2.5) = 2, x1 = ceil(7.5) = 8, and the width is 6.
  const std::uint32_t x0 = to_u32(std::floor(unit(a.x) * width));
  const std::uint32_t y0 = to_u32(std::floor(unit(a.y) * height));
  const std::uint32_t x1 = to_u32(std::ceil(unit(a.x + a.w) * width));
  const std::uint32_t y1 = to_u32(std::ceil(unit(a.y + a.h) * height));
  // This check comes before `width - x0` below. Because unit clamps to 1, x0 equals width when an
  // area starts at or past the right edge.
  if (y0 >= height || x0 >= width) return std::nullopt;
  // A zero or negative size leaves x1 <= x0 and so a width of 0, which the next check turns away.
  const std::uint32_t rw = x1 > x0 ? std::min(x1 - x0, width - x0) : 0;
  const std::uint32_t rh = y1 > y0 ? std::min(y1 - y0, height - y0) : 0;
  if (rw < kBlurMinSide || rh < kBlurMinSide) return std::nullopt;
  return PixelRegion{x0, y0, rw, rh};
}

}  // namespace mir
