/*
 * Prepares 8-bit gray pictures for OCR, each stored as a row-major pixel vector indexed y·width +
 * x. invert_if_dark flips a picture whose border is dark. stretch_contrast remaps levels through a
 * 256-entry table built from histogram percentiles. invert_dark_boxes flood-fills dark regions,
 * records the ones shaped like solid boxes as Box values with their median level, and remaps each
 * box afterwards. adaptive_threshold compares each pixel with its window mean using sliding sums,
 * and pad_white adds a white margin.
 */
#include "ocr/filters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace mir {

namespace {

// Bounds are inclusive. `median` is the middle level of the region's dark pixels, from 0 to 127.
struct Box {
  uint32_t left, top, right, bottom;
  float median;
};

// The level at which the running count first exceeds half the pixels (0…126),
// else 127.
float median_level(const std::array<uint64_t, 128>& levels, uint64_t count) {
  uint64_t running = 0;
  for (uint32_t k = 0; k < 127; ++k) {
    running += levels[k];
    if (running > count / 2) return static_cast<float>(k);
  }
  return 127.0f;
}

}  // namespace

void invert_if_dark(GrayImage& gray) {
  if (gray.empty()) return;
  const uint32_t w = gray.width, h = gray.height;
  std::vector<uint8_t> border;
  // The corners are pushed twice, once from a row and once from a column, so the border holds 2w +
  // 2h values.
  border.reserve(2 * std::size_t{w} + 2 * std::size_t{h});
  for (uint32_t x = 0; x < w; ++x) border.push_back(gray.at(x, 0));
  for (uint32_t x = 0; x < w; ++x) border.push_back(gray.at(x, h - 1));
  for (uint32_t y = 0; y < h; ++y) border.push_back(gray.at(0, y));
  for (uint32_t y = 0; y < h; ++y) border.push_back(gray.at(w - 1, y));
  const std::size_t middle = border.size() / 2;
  // nth_element places the value at size/2 there. With 8 values that is index 4, the upper of the
  // two middle values.
  std::nth_element(border.begin(), border.begin() + static_cast<std::ptrdiff_t>(middle), border.end());
  // A border at 128 or above already means dark text on light, so the picture is left unchanged.
  if (border[middle] >= 128) return;
  for (uint8_t& p : gray.pixels) p = static_cast<uint8_t>(255 - p);
}

GrayImage invert_if_dark(ImageView picture) {
  GrayImage gray = to_gray(picture);
  invert_if_dark(gray);
  return gray;
}

void stretch_contrast(GrayImage& gray) {
  if (gray.empty()) return;
  std::array<uint64_t, 256> hist{};
  for (uint8_t p : gray.pixels) ++hist[p];
  const uint64_t n = gray.pixels.size();
  // The cut is 1% of the pixels but at least 1: 5000 pixels give 50, and 50 pixels give 1.
  const uint64_t cut = std::max<uint64_t>(n / 100, 1);

  uint32_t low = 255;
  uint64_t running = 0;
  for (uint32_t level = 0; level <= 254; ++level) {
    running += hist[level];
    if (running >= cut) {
      low = level;
      break;
    }
  }
  uint32_t high = 0;
  running = 0;
  for (uint32_t level = 255; level >= 1; --level) {
    running += hist[level];
    if (running >= cut) {
      high = level;
      break;
    }
  }
  if (high == 0) return;  // the count never reached the cut
  // The range must span at least 17 levels: low 100 with high 116 is left alone, while high 117 is
  // stretched.
  if (high <= low + 16) return;

  std::array<uint8_t, 256> map{};
  const float span = static_cast<float>(high - low);
  for (uint32_t p = 0; p < 256; ++p) {
    // With low 20 and high 220, pixel 120 gives e = 0.5 and maps to 128. Pixels at or below low
    // map to 0, and those at or above high map to 255.
    float e = (static_cast<float>(p) - static_cast<float>(low)) / span;
    e = std::clamp(e, 0.0f, 1.0f);
    const float v = std::clamp(e * 255.0f + 0.5f, 0.0f, 255.0f);  // non-negative: half away from zero
    map[p] = static_cast<uint8_t>(v);
  }
  for (uint8_t& p : gray.pixels) p = map[p];
}

void invert_dark_boxes(GrayImage& gray) {
  if (gray.empty()) return;
  const uint32_t w = gray.width, h = gray.height;
  const uint64_t area = uint64_t{w} * h;
  // One flag per pixel, so every pixel joins at most one region and each is pushed once.
  std::vector<uint8_t> visited(area, 0);
  std::vector<uint32_t> stack;
  std::array<uint64_t, 128> levels{};
  std::vector<Box> boxes;

  for (uint32_t sy = 0; sy < h; ++sy) {
    for (uint32_t sx = 0; sx < w; ++sx) {
      const std::size_t start = std::size_t{sy} * w + sx;
      // Only dark pixels (below 128) that are not already in a region start a fill.
      if (visited[start] || gray.pixels[start] >= 128) continue;
      visited[start] = 1;
      // The stack holds x then y pairs, so y is popped first.
      stack.push_back(static_cast<uint32_t>(sx));
      stack.push_back(static_cast<uint32_t>(sy));
      uint64_t count = 0;
      uint32_t left = sx, right = sx, top = sy, bottom = sy;
      levels.fill(0);
      while (!stack.empty()) {
        const uint32_t y = stack.back();
        stack.pop_back();
        const uint32_t x = stack.back();
        stack.pop_back();
        ++count;
        // The index is below 128 because only pixels under 128 are ever pushed.
        ++levels[gray.at(x, y)];
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        auto visit = [&](uint32_t nx, uint32_t ny) {
          const std::size_t i = std::size_t{ny} * w + nx;
          if (!visited[i] && gray.pixels[i] < 128) {
            visited[i] = 1;
            stack.push_back(nx);
            stack.push_back(ny);
          }
        };
        // The fill is 4-connected: diagonal neighbours do not join a region.
        if (x > 0) visit(x - 1, y);
        if (x + 1 < w) visit(x + 1, y);
        if (y > 0) visit(x, y - 1);
        if (y + 1 < h) visit(x, y + 1);
      }
      const uint64_t bw = uint64_t{right} - left + 1, bh = uint64_t{bottom} - top + 1;
      // A region is kept when its box is at least 24 wide and 12 tall, holds at least 300 pixels,
      // its dark pixels cover at least half the box, and the box is under 90% of the picture. A
      // 100×20 box with 1200 dark pixels passes, since 2400 ≥ 2000.
      if (bw >= 24 && bh >= 12 && count >= 300 && 2 * count >= bw * bh && 10 * bw * bh < 9 * area) {
        boxes.push_back({left, top, right, bottom, median_level(levels, count)});
      }
    }
  }

  // Boxes are applied only after the whole scan, so the fills see the original pixels.
  for (const Box& b : boxes) {
    // f maps the inverted median to 255. With median 40, f = 255/215 ≈ 1.19, so pixel 40 becomes
    // 255 and light text at 240 becomes 17.
    const float f = 255.0f / std::max(255.0f - b.median, 1.0f);
    for (uint32_t y = b.top; y <= b.bottom; ++y) {
      for (uint32_t x = b.left; x <= b.right; ++x) {
        uint8_t& p = gray.at(x, y);
        // The rim is the 3 pixels inside each edge. The unsigned differences cannot wrap because x
        // and y lie within the box.
        const bool rim = x - b.left < 3 || b.right - x < 3 || y - b.top < 3 || b.bottom - y < 3;
        if (rim && p >= 128) {
          p = 255;
        } else {
          const float v = std::clamp(f * (255.0f - static_cast<float>(p)), 0.0f, 255.0f);
          p = static_cast<uint8_t>(v);
        }
      }
    }
  }
}

GrayImage adaptive_threshold(const GrayImage& gray, uint32_t r, float c) {
  // The output starts white, so an empty input gives an all-white picture of the same size.
  GrayImage out(gray.width, gray.height, 255);
  if (gray.empty()) return out;
  const uint32_t w = gray.width, h = gray.height;
  // Column sums over the window's rows, moved down one row at a time, then a
  // running sum along the row: the window sums of a summed-area table, exact,
  // without holding one.
  std::vector<uint64_t> column(w, 0);
  std::vector<uint64_t> prefix(std::size_t{w} + 1, 0);
  uint32_t y0 = 0, y1 = 0;  // rows held in `column`: [y0, y1)
  for (uint32_t y = 0; y < h; ++y) {
    // The window's rows are clipped at the picture's top and bottom edges.
    const uint32_t want0 = y > r ? y - r : 0;
    const uint32_t want1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y} + r + 1, h));
    // Each row is added once and removed once over the whole pass, which keeps the work linear.
    for (; y1 < want1; ++y1) {
      const uint8_t* row = gray.pixels.data() + std::size_t{y1} * w;
      for (uint32_t x = 0; x < w; ++x) column[x] += row[x];
    }
    for (; y0 < want0; ++y0) {
      const uint8_t* row = gray.pixels.data() + std::size_t{y0} * w;
      for (uint32_t x = 0; x < w; ++x) column[x] -= row[x];
    }
    for (uint32_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + column[x];
    // rows·(x1 − x0) is the clipped window's area, so pixels near the edges are compared with the
    // mean of a smaller window; with r = 1 at a corner, that is 4 pixels.
    const uint64_t rows = want1 - want0;
    const uint8_t* src = gray.pixels.data() + std::size_t{y} * w;
    uint8_t* dst = out.pixels.data() + std::size_t{y} * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t x0 = x > r ? x - r : 0;
      const uint32_t x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x} + r + 1, w));
      const uint64_t sum = prefix[x1] - prefix[x0];
      const float mean = static_cast<float>(sum) / static_cast<float>(rows * (x1 - x0));
      // With a mean of 200 and c = 10, pixel 185 becomes 0 and pixel 195 becomes 255.
      dst[x] = static_cast<float>(src[x]) < mean - c ? 0 : 255;
    }
  }
  return out;
}

GrayImage pad_white(GrayImage gray, uint32_t n) {
  if (n == 0) return gray;
  // A 10×5 picture with n = 2 becomes 14×9; source row y goes to row y + 2, starting at column 2.
  GrayImage out(gray.width + 2 * n, gray.height + 2 * n, 255);
  for (uint32_t y = 0; y < gray.height; ++y) {
    std::memcpy(out.pixels.data() + (std::size_t{y} + n) * out.width + n,
                gray.pixels.data() + std::size_t{y} * gray.width, gray.width);
  }
  return out;
}

}  // namespace mir
