// Picture files of every format the program reads, written for tests.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "image/encode.h"
#include "image/gray.h"
#include "image/image.h"
#include "support/temp_dir.h"

namespace mir::test {

// A small opaque picture that differs for every seed.
inline Image seeded_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Image img(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
  // Mixes the seed into a 32-bit starting state; unsigned arithmetic wraps, so overflow is well
  // defined.
  std::uint32_t s = seed * 2654435761u + 7;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // Each pixel advances a linear congruential state. Red and green take its top two bytes, blue
    // is the seed's low byte and alpha is opaque.
    s = s * 1664525u + 1013904223u;
    img.pixels[i] = static_cast<std::uint8_t>(s >> 24);
    img.pixels[i + 1] = static_cast<std::uint8_t>(s >> 16);
    img.pixels[i + 2] = static_cast<std::uint8_t>(seed);
    img.pixels[i + 3] = 255;
  }
  return img;
}

inline std::string png_bytes(const Image& img) {
  auto r = encode_png(img);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

inline std::string jpeg_bytes(const Image& img) {
  auto r = encode_jpeg(img);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

inline std::string webp_bytes(const Image& img) {
  std::uint8_t* out = nullptr;
  // Encodes losslessly with a row stride of width * 4. The library allocates the output and
  // returns 0 on failure, and the buffer must be freed with WebPFree after copying.
  std::size_t n = WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width),
                                         static_cast<int>(img.height),
                                         static_cast<int>(img.width * 4), &out);
  if (n == 0) throw std::runtime_error("webp encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return bytes;
}

// A 24-bit bottom-up BMP.
inline std::string bmp_bytes(const Image& img) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  const std::uint32_t row = (img.width * 3 + 3) & ~3u;
  const std::uint32_t size = 54 + row * img.height;
  std::string b(size, '\0');
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  // The 54 header bytes are the 14-byte file header plus the 40-byte info header. Fields are
  // little-endian: file size at 2, pixel offset at 10, info size at 14, then width and height.
  // Bytes 26 and 28 hold one plane and 24 bits.
  le32(2, size);
  le32(10, 54);
  le32(14, 40);
  le32(18, img.width);
  le32(22, img.height);
  b[26] = 1, b[28] = 24;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // File row y holds picture row height-1-y, and each pixel is written blue, green, red.
      const std::uint8_t* p = img.pixels.data() + (std::size_t{img.height - 1 - y} * img.width + x) * 4;
      std::size_t at = 54 + std::size_t{y} * row + x * 3;
      b[at] = static_cast<char>(p[2]), b[at + 1] = static_cast<char>(p[1]), b[at + 2] = static_cast<char>(p[0]);
    }
  }
  return b;
}

// An opaque RGBA copy of a gray picture.
inline Image rgba_of(const GrayImage& g) {
  // The 255 fill supplies alpha; the loop then copies each gray value into red, green and blue.
  Image img(g.width, g.height, std::vector<std::uint8_t>(g.pixels.size() * 4, 255));
  for (std::size_t i = 0; i < g.pixels.size(); ++i)
    img.pixels[i * 4] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = g.pixels[i];
  return img;
}

}  // namespace mir::test
