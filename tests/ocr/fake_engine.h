// A stand-in for the OCR program: a shell script in a temporary folder with an
// empty language folder holding the files the tests ask for. The data home
// points into the same folder, so ocr.log is the test's own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ocr/engine.h"
#include "support/temp_dir.h"

namespace mir::test {

class FakeEngine {
 public:
  explicit FakeEngine(const std::vector<std::string>& langs = {"eng", "ukr"})
      : home_("MIRELANTA_HOME", (dir_ / "home").string()) {
    std::filesystem::create_directories(dir_ / "tessdata");
    for (const auto& l : langs) write_text(dir_ / "tessdata" / (l + ".traineddata"), "");
    engine_ = OcrEngine{dir_.path(), dir_ / "tesseract", dir_ / "tessdata"};
  }
  // The body of the script (after "#!/bin/sh").
  void script(const std::string& body) {
    write_text(engine_.exe, "#!/bin/sh\n" + body + "\n");
    ::chmod(engine_.exe.c_str(), 0755);
  }
  const OcrEngine& engine() const { return engine_; }
  const TempDir& dir() const { return dir_; }
  std::string log() const { return read_text(dir_ / "home" / "ocr.log"); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  OcrEngine engine_;
};

// TSV lines of words: level 5, block, paragraph, line, confidence, text.
inline std::string tsv_word(int block, int par, int line, const std::string& conf, const std::string& text) {
  return "5\t1\t" + std::to_string(block) + "\t" + std::to_string(par) + "\t" + std::to_string(line) +
         "\t1\t10\t10\t50\t20\t" + conf + "\t" + text + "\n";
}

}  // namespace mir::test
