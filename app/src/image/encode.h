// Encoding of RGBA pictures into file bytes held in memory. The bytes come back
// in a std::string so that they go straight to the file helpers of common/.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "image/image.h"

namespace mir {

inline constexpr int kJpegQuality = 75;

// How a PNG is compressed: the zlib level, the row filters and zlib's strategy.
struct PngSettings {
  enum class Filters { Adaptive, None, Up };
  enum class Strategy { Default, Filtered, Rle };
  int level = 6;
  Filters filters = Filters::Adaptive;
  Strategy strategy = Strategy::Filtered;
  bool operator==(const PngSettings&) const = default;
};
// libpng's own choice when a program chooses nothing.
inline constexpr PngSettings kLibpngDefaults{};
// The setting for shots, chosen by bench/png_settings.cpp on screenshot-like
// pictures with libpng writing one stream: level 5 without zlib's filtered
// strategy is within 1 % of libpng's defaults on flat interfaces and photo-like
// areas (and on the three kinds together), 7 % larger on a page of dense text,
// in half the time on photos and three quarters of it on text. encode_png
// filters as libpng does and cuts the stream into bands only, so this holds for
// it too (its files are within a few tenths of a percent of libpng's).
inline constexpr PngSettings kShotPng{5, PngSettings::Filters::Adaptive, PngSettings::Strategy::Default};

// An 8-bit RGBA PNG of exactly the view's width × height pixels, without extra
// chunks. Large pictures are filtered and compressed in bands on several
// threads (see png_bands.h).
Result<std::string> encode_png(ImageView picture, const PngSettings& settings = kShotPng);

// Where a file's bytes go as they are made, in order; a failure ends the
// encoding with its text.
using PngSink = std::function<Status(std::string_view)>;

// The same PNG handed to `out` piece by piece as it is made: on top of the
// picture it costs only the encoder's working set, however large the file.
Status encode_png_to(ImageView picture, const PngSink& out, const PngSettings& settings = kShotPng);

// The same picture written by libpng in one stream on the calling thread: the
// baseline that the benchmarks measure encode_png against.
Result<std::string> encode_png_one_stream(ImageView picture, const PngSettings& settings = kShotPng);

// An 8-bit gray PNG of width × height bytes (at least that many), with the
// fastest zlib level and adaptive row filters: for pictures that live only
// for a moment (handed to another program).
Result<std::string> encode_png_gray_fast(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// A baseline 8-bit RGB JPEG; alpha is dropped, not blended with a background.
// On the usual quality scale 75 halves the standard quantisation tables.
Result<std::string> encode_jpeg(ImageView picture, int quality = kJpegQuality);

}  // namespace mir
