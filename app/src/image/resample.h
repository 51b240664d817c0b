// Resizing with the triangle filter, and the fit of pictures into a square box
// that thumbnails and fingerprints use.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace mir {

inline constexpr uint32_t kThumbnailBox = 640;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// r = min(box / width, box / height) in double precision; each side × r is
// rounded to the nearest whole number (halves away from zero), at least 1.
// Smaller pictures are enlarged until one side is `box`. A side of 0 gives 0 × 0.
ImageSize fit_within(uint32_t width, uint32_t height, uint32_t box = kThumbnailBox);

// Resizes to exactly width × height. Triangle filter: weights 1 − |d| over a
// support of one source pixel, the support widened by the scale factor when
// shrinking; rows first, then columns, in single-precision floats, each channel
// (alpha too) on its own without premultiplying, rounded half away from zero.
// Equal sizes give a copy; an empty or invalid source gives transparent black.
Image resize_triangle(ImageView source, uint32_t width, uint32_t height);

// The picture scaled with resize_triangle to fit_within(…, kThumbnailBox).
Image fit_thumbnail(ImageView picture);

// fit_thumbnail encoded as a quality-75 RGB JPEG (alpha dropped, not blended):
// the bytes of a thumbnail file.
Result<std::string> thumbnail_jpeg(ImageView picture);

}  // namespace mir
