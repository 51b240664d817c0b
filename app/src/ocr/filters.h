// The picture filters applied before a picture goes to the OCR engine, which
// reads dark text on a light background best. All work on 8-bit gray pictures
// with at least one pixel, are pure and never fail; each is linear in the
// number of pixels.
#pragma once

#include <cstdint>

#include "image/gray.h"
#include "image/image.h"

namespace mir {

// The picture in gray, inverted when the upper middle value of its border
// (top and bottom rows, left and right columns, corners twice) is below 128.
GrayImage invert_if_dark(ImageView picture);
void invert_if_dark(GrayImage& gray);

// Spreads the levels between the 1% darkest and the 1% lightest over 0…255;
// leaves pictures with a narrow range (17 levels or fewer) alone.
void stretch_contrast(GrayImage& gray);

// Solid dark boxes (buttons, title bars) holding light text become light boxes
// with dark text; a light frame at the box's rim becomes white.
void invert_dark_boxes(GrayImage& gray);

// 0 where a pixel is darker than the mean of its (2r + 1)² window minus c, else 255.
GrayImage adaptive_threshold(const GrayImage& gray, uint32_t r, float c);

// The picture framed by n white pixels on every side.
GrayImage pad_white(GrayImage gray, uint32_t n);

}  // namespace mir
