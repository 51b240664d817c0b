// Where the outside OCR program is: found once at start, kept in AppState and
// handed to whatever runs it. No engine is an empty optional.
#pragma once

#include <filesystem>

namespace mir {

struct OcrEngine {
  std::filesystem::path dir;       // working folder of every run
  std::filesystem::path exe;       // the program to start
  std::filesystem::path tessdata;  // language data
};

}  // namespace mir
