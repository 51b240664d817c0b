// Decoding of picture files into 8-bit RGBA. The format is recognised from the
// bytes, never from a file name. Every failure (unknown format, truncated or
// corrupt data, a size beyond the limits of image.h) is an error text naming the
// format; no input crashes, leaks or exhausts memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"
#include "image/image.h"

namespace mir {

enum class ImageFormat { Unknown, Png, Jpeg, Webp, Bmp };

// PNG signature, JPEG SOI + marker, RIFF....WEBP, or "BM".
ImageFormat sniff_image_format(std::span<const uint8_t> bytes);

// Any of PNG (every colour type and bit depth; 16-bit scaled to 8), JPEG
// (grey, YCbCr, CMYK; the first image of the file), WebP (still or the first
// frame of an animation) and BMP files (see bmp.h).
Result<Image> decode_image(std::span<const uint8_t> bytes);
Result<Image> decode_image(std::string_view bytes);

// Reads the whole file (a regular file of at most kMaxImageFileBytes, never
// waiting on a FIFO or a device), then decode_image. A missing or unreadable
// file gives the system's message, anything else the reader's.
Result<Image> decode_image_file(const std::filesystem::path& path);

Result<Image> decode_png(std::span<const uint8_t> bytes);
Result<Image> decode_jpeg(std::span<const uint8_t> bytes);
Result<Image> decode_webp(std::span<const uint8_t> bytes);

}  // namespace mir
