// Small generated pictures and byte helpers for the image tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace mir::test {

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  // A view over the string's own bytes, valid only while the string's storage lives.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::span<const uint8_t> as_bytes(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// A deterministic picture with every channel (alpha too) varying.
inline Image pattern_image(uint32_t w, uint32_t h, uint32_t seed = 1) {
  Image img(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  // The seed is scrambled once, then s steps on every pixel so the blue channel changes from pixel
  // to pixel.
  uint32_t s = seed * 2654435761u + 12345;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
      s = s * 1664525u + 1013904223u;
      // Red ramps from 0 at the left column to 255 at the right; for w of 4, x of 1 gives 85, and
      // a width of 1 divides by 1 instead of 0.
      p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = static_cast<uint8_t>(s >> 24);
      // Alpha falls by 20 for each step of (x + y) % 7, from 255 down to 135.
      p[3] = static_cast<uint8_t>(255 - ((x + y) % 7) * 20);
    }
  }
  return img;
}

inline Image solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image img(w, h, std::vector<uint8_t>(std::size_t{w} * h * 4));
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = a;
  }
  return img;
}

inline void put_le16(std::vector<uint8_t>& v, std::size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x), v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void put_le32(std::vector<uint8_t>& v, std::size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline void put_be32(std::string& v, std::size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(x >> (8 * (3 - i)));
}

inline uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : data) {
    c ^= ch;
    // 0u - (c & 1) is all ones when the low bit is set, so the polynomial is XORed in only then;
    // this is the reflected CRC-32 that PNG chunks carry.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

}  // namespace mir::test
