// One run of the OCR engine on one prepared gray picture, and the reading of
// its tab-separated word list into one text with a confidence figure.
//
// The picture goes to the engine as PNG bytes on standard input; when that
// fails in any way, it is written into a private temporary folder and the
// engine runs again on the file. Failures go to ocr.log under the caller's
// label; the caller gets one error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/utf8.h"  // utf8_lossy
#include "image/gray.h"
#include "ocr/engine.h"
#include "util/child_process.h"

namespace mir {

struct OcrText {
  std::string text;    // words by a blank, lines by "\n", blocks by "\n\n"
  uint64_t alnum = 0;  // alphanumeric characters of the kept words
  float conf = 0;      // mean word confidence weighted by characters; 0 without words

  bool operator==(const OcrText&) const = default;
};

// Bounds of one run (both ways together share the time limit).
struct EngineLimits {
  std::size_t out_bytes = 8u << 20;
  std::size_t err_bytes = 64u << 10;
  std::chrono::milliseconds time{std::chrono::minutes(10)};
};

// The engine refuses pictures with a side above this.
inline constexpr uint32_t kEngineMaxSide = 32767;

// The process of one run: "stdin" or the file's path as input; output "stdout";
// "-l" langs; "--psm" psm; "--tessdata-dir" (relative to the working folder when
// it lies inside it and the program is an absolute path); TSV on, text off.
ChildSpec tesseract_command(const OcrEngine& engine, const std::string& input, const std::string& langs,
                            uint8_t psm);

// "не вдалося запустити Tesseract: <system text><hint>".
std::string spawn_error_text(int error);

// The output text of a run that exited with 0, else its error text. `signal`
// is the signal that ended it (no exit code then).
Result<std::string> exit_status_text(std::optional<int> exit_code, int signal, std::string_view out,
                                     std::string_view err);

// The error text of a run that went past its time limit.
std::string time_limit_text(std::chrono::milliseconds limit);

OcrText read_tsv(std::string_view tsv);

// Blocks until the engine has finished or the time limit has passed.
Result<OcrText> run_tesseract(const OcrEngine& engine, GrayImage picture, const std::vector<std::string>& langs,
                              uint8_t psm, std::string_view label, const EngineLimits& limits = {});

}  // namespace mir
