/*
 * Turns an image file into recognised text in two ways. The whole-file way decodes the picture,
 * makes it gray (inverted when dark), stretches contrast, enlarges it by width within the engine's
 * side limit and runs the engine once with page layout 3. The region way crops a rectangle given
 * in fractions, lets plan_region choose scale, layout and white frame from the median height of
 * the text rows, runs the engine on a gray and a locally thresholded copy, and keeps the one
 * variant_score rates higher. Both ways free the decoded colour picture before the engine runs.
 */
#include "ocr/recognize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "image/decode.h"
#include "library/paths.h"
#include "ocr/filters.h"

namespace mir {

namespace {

// Truncates with saturation: NaN, zero and negatives give 0, and anything at or above 4294967295
// gives the maximum.
uint32_t trunc_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// NaN is mapped to 0 first because std::clamp would hand NaN back unchanged.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Heights of the runs of at least 4 consecutive text rows (rows with at least
// max(2, W / 200) black pixels after a local threshold), top to bottom.
std::vector<uint32_t> text_runs(const GrayImage& gray) {
  const GrayImage est = adaptive_threshold(gray, 12, 20.0f);
  // With width 1000 a row needs 5 black pixels to count as text; below 400 pixels the floor of 2
  // applies. Runs shorter than 4 rows are not reported.
  const uint32_t need = std::max<uint32_t>(2, gray.width / 200);
  std::vector<uint32_t> runs;
  uint32_t run = 0;
  auto close_run = [&] {
    if (run >= 4) runs.push_back(run);
    run = 0;
  };
  for (uint32_t y = 0; y < est.height; ++y) {
    const uint8_t* row = est.pixels.data() + std::size_t{y} * est.width;
    const auto black = static_cast<uint32_t>(std::count(row, row + est.width, uint8_t{0}));
    if (black >= need) ++run;
    else close_run();
  }
  // Closes a run that reaches the bottom edge, which the loop alone would leave unreported.
  close_run();
  return runs;
}

void prepare(GrayImage& gray) {
  stretch_contrast(gray);
  invert_dark_boxes(gray);
}

}  // namespace

std::string open_failure_text(std::string_view why) { return fmt::format("не вдалося відкрити картинку: {}", why); }

ImageSize whole_image_size(uint32_t width, uint32_t height) {
  // Example: 1000×800 gets 2.0 and becomes 2000×1600. 400×20000 would get 3.0, but the cap
  // min(32767/400, 32767/20000) ≈ 1.64 lowers it so the height stays within 32767. A side above
  // 32767 makes the cap below 1, and the picture shrinks.
  float factor = width < 500 ? 3.0f : width < 2001 ? 2.0f : width < 2601 ? 1.5f : 1.0f;
  // The engine refuses a side above its limit: a tall capture is enlarged less,
  // or shrunk, rather than refused after a huge buffer was built.
  const float cap = std::min(static_cast<float>(kEngineMaxSide) / static_cast<float>(width),
                             static_cast<float>(kEngineMaxSide) / static_cast<float>(height));
  factor = std::min(factor, cap);
  // Only an exact 1.0 hands the size back unchanged; any other factor truncates each side and
  // clamps it to 1..kEngineMaxSide.
  if (factor == 1.0f) return {width, height};
  const uint32_t w = std::clamp<uint32_t>(trunc_u32(static_cast<float>(width) * factor), 1, kEngineMaxSide);
  const uint32_t h = std::clamp<uint32_t>(trunc_u32(static_cast<float>(height) * factor), 1, kEngineMaxSide);
  return {w, h};
}

Result<TextAnalysis> ocr_image_file(const OcrEngine& engine, const std::filesystem::path& path,
                                    const std::vector<std::string>& langs) {
  auto picture = decode_image_file(path);
  if (!picture) {
    std::string message = open_failure_text(picture.error());
    append_ocr_log(fmt::format("ПОМИЛКА {}: {}", path.string(), message));
    return err(std::move(message));
  }
  // The colour buffer is emptied as soon as the gray copy exists, so it is not held during
  // resizing and the engine run.
  GrayImage gray = invert_if_dark(picture->view());
  *picture = Image();
  prepare(gray);
  const ImageSize size = whole_image_size(gray.width, gray.height);
  if (size.width != gray.width || size.height != gray.height) gray = resize_catmull_rom(gray, size.width, size.height);
  auto text = run_tesseract(engine, std::move(gray), langs, 3, path.string());
  if (!text) return std::move(text).take_error();
  return analyze_text(text->text);
}

CropRect region_rect(uint32_t width, uint32_t height, double x, double y, double w, double h) {
  const double W = width, H = height;
  CropRect r;
  // The start is rounded down and the size up, so the marked area is fully covered. Example: width
  // 100, x 0.333, w 0.5 give left 33, width 50, room 67, kept at 50.
  r.left = trunc_u32(std::floor(clamp01(x) * W));
  r.top = trunc_u32(std::floor(clamp01(y) * H));
  uint32_t cw = trunc_u32(std::ceil(clamp01(w) * W));
  uint32_t ch = trunc_u32(std::ceil(clamp01(h) * H));
  const uint32_t room_w = width > r.left ? width - r.left : 0;
  const uint32_t room_h = height > r.top ? height - r.top : 0;
  // Even a zero fraction gets one pixel here, but when x or y is 1 the start equals the side, the
  // room is 0, and the clip below brings the size back to 0, which recognize_region rejects.
  cw = std::max<uint32_t>(1, std::min(cw, room_w));
  ch = std::max<uint32_t>(1, std::min(ch, room_h));
  // Clipped to the picture: a rectangle starting on its far border is empty.
  r.width = std::min(cw, room_w);
  r.height = std::min(ch, room_h);
  return r;
}

Image crop_image(ImageView picture, const CropRect& rect) {
  // Pixels are 4 bytes each. Each row copies rect.width pixels from column left of row top + y, so
  // the rectangle must lie inside the picture, as region_rect gives.
  Image out(rect.width, rect.height, std::vector<uint8_t>(std::size_t{rect.width} * rect.height * 4));
  for (uint32_t y = 0; y < rect.height; ++y) {
    std::memcpy(out.pixels.data() + std::size_t{y} * rect.width * 4,
                picture.pixels.data() + ((std::size_t{rect.top} + y) * picture.width + rect.left) * 4,
                std::size_t{rect.width} * 4);
  }
  return out;
}

RegionPlan plan_region(const GrayImage& gray) {
  RegionPlan plan;
  const uint32_t W = gray.width, H = gray.height;
  std::vector<uint32_t> runs = text_runs(gray);
  plan.runs = static_cast<uint32_t>(runs.size());
  // Without any text run the scale starts at 2 for crops taller than 59 rows and at 4 for shorter
  // ones.
  float g = H > 59 ? 2.0f : 4.0f;
  if (!runs.empty()) {
    std::sort(runs.begin(), runs.end());
    plan.line_rows = runs[runs.size() / 2];
    // The median run height steers the scale towards about 32 rows per line, held within 1..4: a
    // 16-row median gives 2, an 8-row one gives 4.
    g = std::min(4.0f, std::max(1.0f, 32.0f / static_cast<float>(*plan.line_rows)));
  }
  // Caps the scaled area at about 16 million pixels: a 4000×4000 crop gets 1, a 400×60 crop about
  // 25.8, so g decides.
  const float root = std::sqrt(16000000.0f / (static_cast<float>(W) * static_cast<float>(H)));
  float u = std::isnan(root) ? g : std::min(g, root);
  u = std::max(u, 1.0f);
  // With its white frame the scaled crop must stay within the engine's side
  // limit; the frame grows with the line height, which grows with the scale.
  const float longest = static_cast<float>(std::max(W, H));
  // The frame is half a scaled line on each side, so the scaled side plus one scaled line must
  // fit; without lines the 16-pixel frames on both sides are reserved. Example: 400×60 with a
  // 16-row median gives a cap of about 78.8, and u stays 2.
  const float cap = plan.line_rows ? static_cast<float>(kEngineMaxSide) / (longest + static_cast<float>(*plan.line_rows))
                                   : static_cast<float>(kEngineMaxSide - 32) / longest;
  u = std::min(u, cap);
  plan.scale = u;
  // Scales from 1 to 1.05 keep the original size though plan.scale still records u; below 1 the
  // crop shrinks.
  if (u > 1.05f || u < 1.0f) {
    plan.width = std::max<uint32_t>(1, trunc_u32(static_cast<float>(W) * u));
    plan.height = std::max<uint32_t>(1, trunc_u32(static_cast<float>(H) * u));
  } else {
    plan.width = W, plan.height = H;
  }
  plan.line = plan.line_rows ? static_cast<float>(*plan.line_rows) * u : 32.0f;
  const double lines = plan.line_rows ? static_cast<double>(plan.runs)
                                      : std::round(static_cast<double>(static_cast<float>(plan.height) / 44.8f));
  if (lines < 2) plan.psm = 7;
  else if (lines <= 6) plan.psm = 6;
  else plan.psm = static_cast<float>(plan.width) > 45.0f * plan.line ? 3 : 6;
  plan.margin = trunc_u32(0.5f * plan.line);
  return plan;
}

float variant_score(const OcrText& text) {
  if (text.alnum == 0) return -1.0f;
  const float n = static_cast<float>(text.alnum);
  // Damps confidence of short texts: conf 90 with 6 characters gives 90·6/10 = 54, with 36
  // characters 81.
  return text.conf * n / (n + 4.0f);
}

std::vector<VariantResult> recognize_variants(const OcrEngine& engine, ImageView picture,
                                              const std::vector<std::string>& langs, std::string_view label) {
  GrayImage gray = invert_if_dark(picture);
  prepare(gray);
  const RegionPlan plan = plan_region(gray);
  GrayImage scaled = plan.width == gray.width && plan.height == gray.height
                         ? std::move(gray)
                         : resize_catmull_rom(gray, plan.width, plan.height);
  // The contrast copy is built from the scaled picture before that picture is moved into its frame
  // below.
  GrayImage contrast = adaptive_threshold(scaled, trunc_u32(1.2f * plan.line), 18.0f);
  struct Variant {
    const char* name;
    GrayImage picture;
  };
  Variant variants[2] = {{"сірий", pad_white(std::move(scaled), plan.margin)},
                         {"контраст", pad_white(std::move(contrast), plan.margin)}};
  std::vector<VariantResult> out;
  for (Variant& v : variants) {
    std::string caption = fmt::format("{}, psm {}, ×{:.1f}", v.name, plan.psm, plan.scale);
    // One engine run per variant, each with its own label, so a failure of one still leaves the
    // other's result.
    auto result = run_tesseract(engine, std::move(v.picture), langs, plan.psm, fmt::format("{} [{}]", label, v.name));
    out.push_back({std::move(caption), std::move(result)});
  }
  return out;
}

Result<std::string> recognize_region(const OcrEngine& engine, const std::filesystem::path& path,
                                     const std::vector<std::string>& langs, double x, double y, double w, double h) {
  auto picture = decode_image_file(path);
  if (!picture) return err(open_failure_text(picture.error()));
  const CropRect rect = region_rect(picture->width, picture->height, x, y, w, h);
  // The filters need at least one pixel; a rectangle on the far border has none.
  if (rect.width == 0 || rect.height == 0) return err("порожня область");
  Image crop = crop_image(picture->view(), rect);
  *picture = Image();
  auto results = recognize_variants(engine, crop.view(), langs, fmt::format("{} (область)", path.string()));
  const OcrText* best = nullptr;
  // The first successful variant is taken whatever its score, even −1; a later one replaces it
  // only when strictly higher, so gray wins ties.
  float best_score = 0;
  std::string last_error;
  for (const auto& v : results) {
    if (!v.result) {
      last_error = v.result.error();
      continue;
    }
    const float score = variant_score(*v.result);
    if (!best || score > best_score) {
      best = &*v.result;
      best_score = score;
    }
  }
  if (best) return analyze_text(best->text).text;
  // With both variants failed, the error of the last one, the contrast variant, is returned.
  return err(last_error.empty() ? "невідома помилка" : last_error);
}

}  // namespace mir
