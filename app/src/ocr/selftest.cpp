/*
 * Builds the self-test report by running one picture through the region way over the full
 * rectangle, through each region variant on its own, and through the whole-file way, then writes
 * the text byte for byte to the report path.
 */
#include "ocr/selftest.h"

#include <fstream>

#include <fmt/format.h>

#include "image/decode.h"

namespace mir {

namespace {

std::string replace_line_feeds(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each line feed becomes a spaced ⏎ so one variant's text stays on one report line.
    if (c == '\n') out += " \u23CE ";
    else out += c;
  }
  return out;
}

}  // namespace

std::string selftest_variant_line(const VariantResult& variant) {
  if (!variant.result) return fmt::format("[{}] ПОМИЛКА: {}\n", variant.caption, variant.result.error());
  const OcrText& t = *variant.result;
  return fmt::format("[{}] впевненість {:.0f}, оцінка {:.1f}: {}\n", variant.caption, t.conf, variant_score(t),
                     replace_line_feeds(t.text));
}

std::string selftest_report(const std::optional<OcrEngine>& engine, const std::string& image_path) {
  if (!engine) return "ПОМИЛКА: Tesseract не знайдено";
  const std::vector<std::string> langs = {"ukr", "eng", "rus"};
  // The rectangle 0,0,1,1 makes the region way crop the whole picture.
  auto region = recognize_region(*engine, image_path, langs, 0, 0, 1, 1);
  std::string variants;
  // A picture that does not decode here leaves the variants section empty, with no error line.
  if (auto picture = decode_image_file(image_path)) {
    for (const auto& v : recognize_variants(*engine, picture->view(), langs, "самоперевірка")) {
      variants += selftest_variant_line(v);
    }
  }
  auto whole = ocr_image_file(*engine, image_path, langs);
  // A failed whole-file run makes the whole report just that error, dropping the region and
  // variant results.
  if (!whole) return fmt::format("ПОМИЛКА: {}", whole.error());
  return fmt::format("OK\nexe: {}\nмови: {}\n---\n{}\n---region---\n{}\n---variants---\n{}", engine->exe.string(),
                     join_langs(installed_languages(*engine, supported_ocr_langs()), ","), whole->text,
                     region ? *region : fmt::format("ПОМИЛКА: {}", region.error()), variants);
}

void run_selftest(const std::optional<OcrEngine>& engine, const std::string& image_path,
                  const std::string& report_path) {
  const std::string report = selftest_report(engine, image_path);
  // Failures to open or write the file are not checked.
  std::ofstream out(report_path, std::ios::binary | std::ios::trunc);
  out.write(report.data(), static_cast<std::streamsize>(report.size()));
}

}  // namespace mir
