// Build-time side of the embedded page: reads the page build folder, compresses
// every file with Brotli and writes the C++ source of the table that
// `embedded_page_files` returns. Used by the build tool and by tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace mir {

struct PackedFile {
  std::string path;  // "/" + path below the build folder, "/" separators
  std::string content_type;
  std::string compressed;
  std::size_t decoded_size = 0;
};

std::string brotli_compress(std::string_view bytes, bool text);

// Every regular file below `dist`, sorted by path. A build without
// "/index.html" is refused: the program could not show anything.
Result<std::vector<PackedFile>> pack_page_files(const std::filesystem::path& dist);

// The generated C++ source defining `mir::embedded_page_files()`.
std::string render_page_table(const std::vector<PackedFile>& files);

}  // namespace mir
