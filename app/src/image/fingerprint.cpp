/*
 * Computes the 256-bit difference hash and converts it to and from 32 stored bytes. The picture is
 * shrunk to 17 × 16 with resize_triangle, and each row's 16 neighbouring grey pairs set one bit
 * each.
 */
#include "image/fingerprint.h"

#include "image/resample.h"

namespace mir {

namespace {

// The weights sum to 10000, so white gives exactly 255 and the result fits a byte. It truncates,
// whereas to_gray rounds.
uint8_t grey(const uint8_t* p) {
  return static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
}

}  // namespace

ImageFingerprint image_fingerprint_of_fitted(ImageView fitted) {
  ImageFingerprint fp;
  if (!fitted.valid()) return fp;
  const Image small = resize_triangle(fitted, kFingerprintWidth, kFingerprintHeight);
  for (unsigned y = 0; y < kFingerprintHeight; ++y) {
    const uint8_t* row = small.pixels.data() + y * kFingerprintWidth * 4;
    // 17 columns give 16 pairs, so row y fills bits 16y to 16y + 15. For example, y = 5 and x = 3
    // give b = 83, which is bit 19 of words[1].
    for (unsigned x = 0; x < 16; ++x) {
      if (grey(row + x * 4) > grey(row + (x + 1) * 4)) {
        const unsigned b = 16 * y + x;
        fp.words[b / 64] |= uint64_t{1} << (b % 64);
      }
    }
  }
  return fp;
}

ImageFingerprint image_fingerprint(ImageView picture) {
  if (!picture.valid()) return {};
  if (picture.width > kThumbnailBox || picture.height > kThumbnailBox) {
    return image_fingerprint_of_fitted(fit_thumbnail(picture));
  }
  return image_fingerprint_of_fitted(picture);
}

std::array<uint8_t, 32> fingerprint_bytes(const ImageFingerprint& fp) {
  std::array<uint8_t, 32> out{};
  for (unsigned i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(fp.words[i / 8] >> (8 * (i % 8)));
  return out;
}

std::optional<ImageFingerprint> fingerprint_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return std::nullopt;
  ImageFingerprint fp;
  for (unsigned i = 0; i < 32; ++i) fp.words[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
  return fp;
}

}  // namespace mir
