// Recognising an image file: the whole picture with one engine run (the
// recognition queue, quick paste, the self-test), or a rectangle the user
// marked, run twice (gray and black-and-white) with a scale and page layout
// chosen from the height of its text lines, keeping the better result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "image/gray.h"
#include "image/resample.h"
#include "image/image.h"
#include "ocr/engine.h"
#include "ocr/tesseract.h"
#include "common/text_analysis.h"

namespace mir {

// "не вдалося відкрити картинку: <the decoder's text>".
std::string open_failure_text(std::string_view why);

// Whole-file recognition: prepared, enlarged by width (×3 below 500 pixels, ×2
// below 2001, ×1.5 below 2601), one run with automatic page layout.
Result<TextAnalysis> ocr_image_file(const OcrEngine& engine, const std::filesystem::path& path,
                                    const std::vector<std::string>& langs);

// The size the whole-file way hands to the engine: the width's factor, lowered
// (down to shrinking) so that neither side passes kEngineMaxSide.
ImageSize whole_image_size(uint32_t width, uint32_t height);

// The crop of a rectangle given in fractions of the picture. Zero width or
// height only where the rectangle starts on the right or bottom border.
struct CropRect {
  uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};
CropRect region_rect(uint32_t width, uint32_t height, double x, double y, double w, double h);

// What the region way decides from the prepared gray crop.
struct RegionPlan {
  std::optional<uint32_t> line_rows;  // the median text-line height found, if any
  uint32_t runs = 0;                  // text lines found
  float scale = 1;                    // u
  uint32_t width = 0, height = 0;     // after scaling
  float line = 32;                    // L, text-line height after scaling
  uint8_t psm = 7;
  uint32_t margin = 0;                // white frame
};
RegionPlan plan_region(const GrayImage& gray);

struct VariantResult {
  std::string caption;  // "сірий, psm 7, ×2.5"
  Result<OcrText> result;
};

// n > 0 ? conf·n ÷ (n + 4) : −1, with n the alphanumeric count.
float variant_score(const OcrText& text);

// Exactly two results: "сірий" (gray), then "контраст" (black and white).
std::vector<VariantResult> recognize_variants(const OcrEngine& engine, ImageView picture,
                                              const std::vector<std::string>& langs, std::string_view label);

// The cleaned text of the better variant of the rectangle.
Result<std::string> recognize_region(const OcrEngine& engine, const std::filesystem::path& path,
                                     const std::vector<std::string>& langs, double x, double y, double w, double h);

// The rectangle as a picture of its own.
Image crop_image(ImageView picture, const CropRect& rect);

}  // namespace mir
