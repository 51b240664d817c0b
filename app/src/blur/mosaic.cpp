/*
 * Pixelates and Gaussian-blurs rectangular regions of an RGBA picture in place. blur_areas turns
 * each area into a region with area_region and passes it to mosaic_region. The cell size sets both
 * the pixelation grid and, through blur_sigma and gaussian_kernel, how wide the blur is.
 * mosaic_region relies on pixelated pixels being constant within a cell: cell_weights folds the
 * kernel taps per cell, so the horizontal pass reads cell means. mosaic_region_plain does the same
 * arithmetic pixel by pixel.
 */
#include "blur/mosaic.h"

#include <algorithm>
#include <cmath>

namespace mir {

std::uint32_t blur_cell_size(std::uint32_t width, std::uint32_t height) {
  // A 100 × 60 region gives 60 / 3 = 20. A 12 × 12 region gives 4, which is raised to 8. A side of
  // 300 gives 100, which is cut to 28.
  return std::clamp<std::uint32_t>(std::min(width, height) / 3, 8, 28);
}

float blur_sigma(std::uint32_t cell) { return 0.6f * static_cast<float>(cell); }

std::vector<double> gaussian_kernel(float sigma) {
  // With cell 20, σ = 12 and the length is 2·(11.2/0.3 + 1) + 1 ≈ 77.67. That truncates to 77
  // taps, already odd, with the centre at 38.
  const float length = std::max(2.0f * ((sigma - 0.8f) / 0.3f + 1.0f) + 1.0f, 3.0f);
  auto taps = static_cast<std::size_t>(length);
  // An even count has no middle tap; adding one keeps the kernel symmetric about taps / 2.
  if (taps % 2 == 0) ++taps;
  const double s = sigma;
  const auto centre = static_cast<double>(taps / 2);
  std::vector<double> kernel(taps);
  double sum = 0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double d = static_cast<double>(i) - centre;
    kernel[i] = std::exp(-d * d / (2 * s * s));
    sum += kernel[i];
  }
  // Normalising makes the weights sum to 1, so a flat region keeps its colour.
  for (double& w : kernel) w /= sum;
  return kernel;
}

namespace {

// The pixelated region is constant over each cell, so a blur tap only needs to
// know which cell it lands in: for every output position along one side, the
// kernel's weights summed per cell (edge positions repeated). The blur then
// works on one value per cell instead of one per pixel, with the same sums.
struct CellWeights {
  std::uint32_t stride = 0;            // cells per position, at most
  std::vector<std::uint32_t> first;    // the first cell a position's taps reach
  std::vector<std::uint32_t> count;    // how many cells they reach
  std::vector<double> weights;         // position × stride
};

CellWeights cell_weights(std::uint32_t length, std::uint32_t cell, const std::vector<double>& kernel) {
  const auto radius = static_cast<std::int64_t>(kernel.size() / 2);
  const auto last = static_cast<std::int64_t>(length) - 1;
  CellWeights cw;
  // n consecutive pixels can touch at most (n − 1) / cell + 2 cells. For 77 taps and cell 20, that
  // is 76 / 20 + 2 = 5 slots per position.
  cw.stride = static_cast<std::uint32_t>((kernel.size() - 1) / cell + 2);
  cw.first.resize(length);
  cw.count.resize(length);
  cw.weights.assign(std::size_t{length} * cw.stride, 0.0);
  for (std::uint32_t pos = 0; pos < length; ++pos) {
    auto src = [&](std::size_t t) {
      // Tap positions past either end are clamped to the first or last pixel, repeating the edge
      // pixels as the plain form does.
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(pos + static_cast<std::int64_t>(t) - radius, 0, last));
    };
    const std::uint32_t first = src(0) / cell;
    cw.first[pos] = first;
    // Clamped positions never decrease with t, so the touched cells form one run from first to the
    // last tap's cell.
    cw.count[pos] = src(kernel.size() - 1) / cell - first + 1;
    double* w = &cw.weights[std::size_t{pos} * cw.stride];
    // Taps that land in the same cell, including clamped ones piled on an edge, add their weights
    // into one slot.
    for (std::size_t t = 0; t < kernel.size(); ++t) w[src(t) / cell - first] += kernel[t];
  }
  return cw;
}

}  // namespace

void mosaic_region(Image& picture, const PixelRegion& region) {
  const std::uint32_t rw = region.width, rh = region.height;
  const std::uint32_t cell = blur_cell_size(rw, rh);
  // Cells are counted rounding up, so a partial last cell covers the remainder. For example, rw =
  // 50 with cell 16 gives 4 columns, the last 2 pixels wide.
  const std::uint32_t cols = (rw + cell - 1) / cell, rows = (rh + cell - 1) / cell;
  const std::size_t stride_px = std::size_t{picture.width} * 4;
  std::uint8_t* origin = picture.pixels.data() + std::size_t{region.y} * stride_px + std::size_t{region.x} * 4;

  // Cell means, rounded down, per channel.
  std::vector<double> means(std::size_t{rows} * cols * 4);
  for (std::uint32_t gy = 0; gy < rows; ++gy) {
    const std::uint32_t y0 = gy * cell, y1 = std::min(rh, y0 + cell);
    for (std::uint32_t gx = 0; gx < cols; ++gx) {
      const std::uint32_t x0 = gx * cell, x1 = std::min(rw, x0 + cell);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = origin + y * stride_px + std::size_t{x0} * 4;
        for (std::uint32_t x = x0; x < x1; ++x, p += 4) {
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
        }
      }
      // n is never zero, because each cell starts inside the region and so spans at least one row
      // and one column.
      const std::uint64_t n = std::uint64_t{y1 - y0} * (x1 - x0);
      double* m = &means[(std::size_t{gy} * cols + gx) * 4];
      // Integer division rounds the mean down before conversion, the same as in
      // mosaic_region_plain.
      for (int c = 0; c < 4; ++c) m[c] = static_cast<double>(sum[c] / n);
    }
  }

  const std::vector<double> kernel = gaussian_kernel(blur_sigma(cell));
  const CellWeights across = cell_weights(rw, cell, kernel);
  const CellWeights down = cell_weights(rh, cell, kernel);

  // Along the rows: one blurred row per row of cells (all rows of a cell row
  // are equal before this pass).
  const std::size_t row_len = std::size_t{rw} * 4;
  // Holds one blurred row per cell row, not per pixel row, since the pixel rows within a cell row
  // are identical before this pass.
  std::vector<double> rows_blurred(std::size_t{rows} * row_len);
  for (std::uint32_t gy = 0; gy < rows; ++gy) {
    const double* m = &means[std::size_t{gy} * cols * 4];
    double* out = &rows_blurred[gy * row_len];
    for (std::uint32_t x = 0; x < rw; ++x) {
      const double* w = &across.weights[std::size_t{x} * across.stride];
      const double* src = m + std::size_t{across.first[x]} * 4;
      double acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < across.count[x]; ++k, src += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * src[c];
      }
      for (int c = 0; c < 4; ++c) out[std::size_t{x} * 4 + c] = acc[c];
    }
  }

  // Down the columns, straight back into the picture.
  std::vector<double> acc(row_len);
  for (std::uint32_t y = 0; y < rh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double* w = &down.weights[std::size_t{y} * down.stride];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      // down.first counts cell rows, so each vertical tap reads the shared blurred row of the cell
      // row it lands in.
      const double* src = &rows_blurred[(down.first[y] + k) * row_len];
      const double wk = w[k];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += wk * src[i];
    }
    // Results stay in doubles until here. Adding 0.5 before floor rounds halves up, and the clamp
    // keeps the value within 0..255 before the narrowing cast.
    std::uint8_t* dst = origin + y * stride_px;
    for (std::size_t i = 0; i < row_len; ++i)
      dst[i] = static_cast<std::uint8_t>(std::clamp(std::floor(acc[i] + 0.5), 0.0, 255.0));
  }
}

void mosaic_region_plain(Image& picture, const PixelRegion& r) {
  const std::uint32_t cell = blur_cell_size(r.width, r.height);
  const std::uint32_t W = r.width, H = r.height;
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    return &picture.pixels[(std::size_t{r.y + y} * picture.width + r.x + x) * 4];
  };
  std::vector<double> px(std::size_t{W} * H * 4);
  for (std::uint32_t cy = 0; cy < H; cy += cell) {
    for (std::uint32_t cx = 0; cx < W; cx += cell) {
      const std::uint32_t ex = std::min(W, cx + cell), ey = std::min(H, cy + cell);
      for (int ch = 0; ch < 4; ++ch) {
        std::uint64_t sum = 0;
        for (std::uint32_t y = cy; y < ey; ++y)
          for (std::uint32_t x = cx; x < ex; ++x) sum += at(x, y)[ch];
        // The integer mean is rounded down, matching the fast form's cell means.
        const auto mean = static_cast<double>(sum / (std::uint64_t{ex - cx} * (ey - cy)));
        for (std::uint32_t y = cy; y < ey; ++y)
          for (std::uint32_t x = cx; x < ex; ++x) px[(std::size_t{y} * W + x) * 4 + ch] = mean;
      }
    }
  }
  const std::vector<double> k = gaussian_kernel(blur_sigma(cell));
  const auto radius = static_cast<std::int64_t>(k.size() / 2);
  auto edge = [](std::int64_t v, std::uint32_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, std::int64_t{n} - 1));
  };
  // The horizontal pass keeps doubles, so rounding to 8 bits happens once, after the vertical
  // pass.
  std::vector<double> rows(px.size());
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        double s = 0;
        for (std::size_t t = 0; t < k.size(); ++t)
          s += k[t] * px[(std::size_t{y} * W + edge(x + std::int64_t(t) - radius, W)) * 4 + ch];
        rows[(std::size_t{y} * W + x) * 4 + ch] = s;
      }
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        double s = 0;
        for (std::size_t t = 0; t < k.size(); ++t)
          s += k[t] * rows[(edge(y + std::int64_t(t) - radius, H) * W + x) * 4 + ch];
        at(x, y)[ch] = static_cast<std::uint8_t>(std::clamp(std::floor(s + 0.5), 0.0, 255.0));
      }
}

unsigned blur_areas(Image& picture, std::span<const Area> areas) {
  unsigned accepted = 0;
  for (const Area& a : areas) {
    auto region = area_region(a, picture.width, picture.height);
    // An area without a region is skipped and not counted.
    if (!region) continue;
    ++accepted;
    // Each region is blurred on the pixels that earlier areas have already changed.
    mosaic_region(picture, *region);
  }
  return accepted;
}

}  // namespace mir
