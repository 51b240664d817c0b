// The blur itself: each accepted area of the picture is pixelated into square
// cells of its mean colour and then softened with a Gaussian blur, in place.
// Areas are applied in order, each on the pixels the earlier ones left, so
// overlapping areas compound.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "blur/area.h"
#include "image/image.h"

namespace mir {

// ⌊min(width, height) / 3⌋ kept within 8 … 28 pixels.
std::uint32_t blur_cell_size(std::uint32_t width, std::uint32_t height);
// σ = 0.6 × cell, in single precision.
float blur_sigma(std::uint32_t cell);

// Length L = max(2·((σ − 0.8)/0.3 + 1) + 1, 3) truncated, raised by one when
// even; the Gaussian sampled at the offsets from the centre tap, summing to 1.
std::vector<double> gaussian_kernel(float sigma);

// Pixelates the region (cells of `cell` pixels from its top-left corner, the
// last ones narrower where the sides are not multiples; each pixel the cell's
// per-channel mean, rounded down) and blurs the result as a picture of its own:
// separable, edge pixels repeated beyond its borders, rounded to 8 bits once at
// the end. Pixels outside the region neither enter nor change.
void mosaic_region(Image& picture, const PixelRegion& region);

// The same, pixel by pixel and tap by tap as described above: the reference
// the fast form is checked and measured against (quadratic in the cell size).
void mosaic_region_plain(Image& picture, const PixelRegion& region);

// Applies every area that yields a region; answers how many did.
unsigned blur_areas(Image& picture, std::span<const Area> areas);

}  // namespace mir
