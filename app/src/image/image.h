// Decoded pictures: 8-bit RGBA, 4 bytes a pixel (R, G, B, A, straight alpha),
// row after row from the top, no padding between rows.
//
// Every decoder checks the declared size against the limits below before it
// allocates anything, so that a hostile or broken header cannot ask for more
// memory than a long full-page capture needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace mir {

inline constexpr uint32_t kMaxImageSide = 65535;
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;
// The largest picture file read: the largest picture as 16-bit RGBA stored
// without compression, with room for its format's framing.
inline constexpr uint64_t kMaxImageFileBytes = kMaxImagePixels * 8 + (uint64_t{64} << 20);

// A borrowed picture. `pixels` may be longer than width × height × 4 (the
// surplus is ignored) but never shorter; see `valid()`.
struct ImageView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;

  // width × height × 4 bytes, in 64 bits.
  uint64_t byte_size() const { return uint64_t{width} * height * 4; }
  bool empty() const { return width == 0 || height == 0; }
  // Has at least one pixel and at least byte_size() bytes.
  bool valid() const { return !empty() && pixels.size() >= byte_size(); }
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(uint32_t w, uint32_t h, std::vector<uint8_t> px) : width(w), height(h), pixels(std::move(px)) {}

  ImageView view() const { return ImageView{width, height, pixels}; }
  operator ImageView() const { return view(); }  // NOLINT: an Image is usable wherever a view is
  bool empty() const { return width == 0 || height == 0; }
};

// Refuses a zero side, a side above kMaxImageSide and more than kMaxImagePixels
// pixels, with a text that names the size.
Status check_image_size(uint64_t width, uint64_t height);

}  // namespace mir
