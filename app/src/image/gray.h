// 8-bit gray pictures for text recognition: the conversion from RGBA, resizing
// with the Catmull-Rom cubic, and cropping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace mir {

// Row after row from the top, one byte a pixel; 0 is black, 255 white.
struct GrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  GrayImage() = default;
  GrayImage(uint32_t w, uint32_t h, uint8_t fill = 0)
      : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
  GrayImage(uint32_t w, uint32_t h, std::vector<uint8_t> px) : width(w), height(h), pixels(std::move(px)) {}

  uint8_t& at(uint32_t x, uint32_t y) { return pixels[std::size_t{y} * width + x]; }
  uint8_t at(uint32_t x, uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
  bool empty() const { return width == 0 || height == 0; }
  bool operator==(const GrayImage&) const = default;
};

// Luminance 0.2126 R + 0.7152 G + 0.0722 B, rounded; alpha is ignored.
GrayImage to_gray(ImageView picture);

// Resizes to exactly width × height with the Catmull-Rom cubic (a = −0.5,
// support 2, widened by the factor when shrinking), rows and columns separately
// in single-precision floats, rounded half away from zero and clamped. Works
// through a few rows at a time, so a tall picture needs no float copy of itself.
// Equal sizes give a copy; a zero size gives an empty picture.
GrayImage resize_catmull_rom(const GrayImage& source, uint32_t width, uint32_t height);

}  // namespace mir
