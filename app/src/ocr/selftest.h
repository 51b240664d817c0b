// The OCR self-test ("--ocr-selftest IMAGE REPORT"): recognises one picture in
// every way the program knows (whole file, the whole picture as a region, each
// region variant) and writes a plain-text report for support and installers.
#pragma once

#include <optional>
#include <string>

#include "ocr/engine.h"
#include "ocr/recognize.h"

namespace mir {

// Never fails: every failure is a line of the report; a report that cannot be
// written is lost.
void run_selftest(const std::optional<OcrEngine>& engine, const std::string& image_path,
                  const std::string& report_path);

// The report's text (what run_selftest writes).
std::string selftest_report(const std::optional<OcrEngine>& engine, const std::string& image_path);

// "[caption] впевненість 91, оцінка 65.3: Hello ⏎ World\n" or "[caption] ПОМИЛКА: text\n".
std::string selftest_variant_line(const VariantResult& variant);

}  // namespace mir
