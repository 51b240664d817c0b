// Build step: page build folder → generated C++ table of Brotli-compressed files.
// Usage: mirelanta_page_pack <dist folder> <output .cpp>
// The output is rewritten only when its text changes, so an unchanged page
// does not recompile the table.
#include <cstdio>
#include <filesystem>

#include "common/files.h"
#include "platform/page_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirelanta_page_pack <dist> <output.cpp>\n");
    return 2;
  }
  auto files = mir::pack_page_files(argv[1]);
  if (!files) {
    std::fprintf(stderr, "mirelanta_page_pack: %s\n", files.error().c_str());
    return 1;
  }
  std::string text = mir::render_page_table(*files);
  std::filesystem::path out = argv[2];
  if (auto old = mir::read_file(out, text.size(), mir::Links::Follow); old && *old == text) return 0;
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  if (auto st = mir::write_file_via(tmp, out, text, 0644); !st) {
    std::fprintf(stderr, "mirelanta_page_pack: %s\n", st.error().c_str());
    return 1;
  }
  return 0;
}
