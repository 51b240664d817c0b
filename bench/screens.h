// Screenshot-like pictures for the benchmarks of adding a shot: what real
// captures compress like, deterministic so that runs compare.
//   flat_ui   panels, lists, buttons and icons in flat colours, some text
//   text      a page of anti-aliased text on white, a few coloured links
//   photo     a window whose middle is a photo-like area (gradients and grain)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"

namespace mir::bench {

class Canvas {
 public:
  Canvas(uint32_t w, uint32_t h) : img_(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4, 255)) {}
  void rect(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t rgb) {
    for (uint32_t y = y0; y < y0 + h && y < img_.height; ++y)
      for (uint32_t x = x0; x < x0 + w && x < img_.width; ++x) put(x, y, rgb);
  }
  void put(uint32_t x, uint32_t y, uint32_t rgb) {
    uint8_t* p = img_.pixels.data() + (std::size_t{y} * img_.width + x) * 4;
    p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb), p[3] = 255;
  }
  // A line of glyph-like marks 10 px high with grey edges, as font smoothing
  // leaves them; `words` of 2 to 9 letters.
  void text(uint32_t x, uint32_t y, uint32_t max_w, uint32_t ink, uint32_t& seed) {
    uint32_t cx = x;
    while (cx + 60 < x + max_w) {
      uint32_t letters = 2 + next(seed) % 8;
      for (uint32_t l = 0; l < letters; ++l) {
        uint32_t shape = next(seed);
        for (uint32_t gy = 0; gy < 10; ++gy)
          for (uint32_t gx = 0; gx < 6; ++gx) {
            bool on = (shape >> ((gy * 6 + gx) % 31)) & 1;
            bool edge = gx == 0 || gx == 5 || gy == 0 || gy == 9;
            if (on) put(cx + gx, y + gy, edge ? mix(ink, 0xFFFFFF, 2, 3) : ink);
          }
        cx += 7;
      }
      cx += 6;
    }
  }
  Image take() { return std::move(img_); }
  const Image& image() const { return img_; }

  static uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  static uint32_t mix(uint32_t a, uint32_t b, uint32_t num, uint32_t den) {
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
      uint32_t ca = (a >> sh) & 255, cb = (b >> sh) & 255;
      out |= ((ca * (den - num) + cb * num) / den) << sh;
    }
    return out;
  }

 private:
  Image img_;
};

inline Image flat_ui(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  uint32_t seed = 11;
  c.rect(0, 0, w, h, 0xF3F4F6);
  c.rect(0, 0, w, 36, 0x2B3A55);  // title bar
  c.rect(0, 36, w / 6, h - 36, 0xE4E7EC);  // side bar
  for (uint32_t y = 60; y + 30 < h; y += 34) {
    c.rect(12, y, 20, 20, 0x3C78D8 + (y * 97 % 0x40));  // icon
    c.text(40, y + 5, w / 6 - 50, 0x333333, seed);
  }
  for (uint32_t row = 0; row < 12; ++row) {  // cards of a list
    uint32_t y = 70 + row * (h - 100) / 12;
    c.rect(w / 6 + 30, y, w * 4 / 6, (h - 100) / 12 - 12, row % 2 ? 0xFFFFFF : 0xFAFBFC);
    c.rect(w / 6 + 30, y, w * 4 / 6, 1, 0xD0D4DA);
    c.text(w / 6 + 50, y + 12, w / 3, 0x222222, seed);
    c.rect(w * 5 / 6 - 120, y + 10, 90, 28, 0x3C78D8);  // a button
  }
  return c.take();
}

inline Image text_page(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  uint32_t seed = 23;
  c.rect(0, 0, w, 48, 0xEDEFF2);
  for (uint32_t y = 80; y + 20 < h; y += 22) {
    uint32_t ink = Canvas::next(seed) % 9 == 0 ? 0x1A5FB4 : 0x1E1E1E;
    c.text(w / 10, y, w * 8 / 10, ink, seed);
  }
  return c.take();
}

inline Image photo_area(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  uint32_t seed = 31;
  c.rect(0, 0, w, h, 0x202124);
  c.rect(0, 0, w, 40, 0x35363A);
  c.text(20, 14, w / 3, 0xE8EAED, seed);
  const uint32_t x0 = w / 8, y0 = h / 8, pw = w * 3 / 4, ph = h * 3 / 4;
  for (uint32_t y = 0; y < ph; ++y)
    for (uint32_t x = 0; x < pw; ++x) {
      int grain = static_cast<int>(Canvas::next(seed) % 17) - 8;
      auto ch = [&](int base) { return static_cast<uint32_t>(std::clamp(base + grain, 0, 255)); };
      uint32_t r = ch(int(60 + 120 * x / pw + 40 * ((y / 37 + x / 53) % 3)));
      uint32_t g = ch(int(90 + 100 * y / ph));
      uint32_t b = ch(int(160 - 80 * x / pw + 30 * ((x * y / 4000) % 4)));
      c.put(x0 + x, y0 + y, r << 16 | g << 8 | b);
    }
  return c.take();
}

}  // namespace mir::bench
