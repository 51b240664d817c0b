// Pictures of text at screenshot sizes, drawn with Pango and Cairo, for the
// recognition tests and the recognition benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace mir::test {

struct TextBlock {
  int x = 0, y = 0;          // top-left corner, pixels
  std::string text;          // lines separated by "\n"
  int size = 16;             // font size in pixels
  bool bold = false;
  // Drawn on a filled box of this colour first (a button, a title bar).
  bool boxed = false;
  uint32_t box_rgb = 0x2b579a;
  uint32_t text_rgb = 0;     // 0xRRGGBB
};

struct Page {
  uint32_t width = 1280, height = 720;
  uint32_t background_rgb = 0xffffff;
  std::vector<TextBlock> blocks;
};

// RGBA pixels of the page, DejaVu Sans.
Image render_page(const Page& page);

// The page written as a PNG file.
void write_page_png(const Page& page, const std::string& path);

}  // namespace mir::test
