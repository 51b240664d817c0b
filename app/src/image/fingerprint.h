// The 256-bit difference hash of a picture ("fingerprint") that groups similar
// shots. Bit b (0–255) is bit b mod 64 of words[b / 64]; bit 16·y + x is 1 when
// the grey value at column x, row y of the picture's 17 × 16 grey copy is
// greater than the one at column x + 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image.h"

namespace mir {

inline constexpr uint32_t kFingerprintWidth = 17;
inline constexpr uint32_t kFingerprintHeight = 16;

struct ImageFingerprint {
  std::array<uint64_t, 4> words{};

  bool bit(unsigned b) const { return (words[b / 64] >> (b % 64)) & 1; }
  friend bool operator==(const ImageFingerprint&, const ImageFingerprint&) = default;
};

// Pictures larger than 640 on a side are first fitted into 640 × 640
// (fit_thumbnail); then resize_triangle to 17 × 16; grey = (2126 R + 7152 G +
// 722 B) / 10000, truncated; alpha is ignored. Never fails: an empty or invalid
// view gives the all-zero fingerprint.
ImageFingerprint image_fingerprint(ImageView picture);

// The same from a picture already fitted into 640 × 640 (a thumbnail made from
// the same picture), which saves the second fit when both are needed.
ImageFingerprint image_fingerprint_of_fitted(ImageView fitted);

// Stored form: the four words in order, each least significant byte first, so
// bit b is bit b mod 8 of byte b / 8.
std::array<uint8_t, 32> fingerprint_bytes(const ImageFingerprint& fp);
// The reverse; none unless exactly 32 bytes.
std::optional<ImageFingerprint> fingerprint_from_bytes(std::span<const uint8_t> bytes);

}  // namespace mir
