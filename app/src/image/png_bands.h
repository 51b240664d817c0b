// The RGBA PNG writer behind encode_png and encode_png_to, on several cores as
// parallel gzip tools do it. The rows are cut into bands; each band is filtered and deflated
// on its own, its compressor primed with the last 32 KiB of the filtered data
// before it so that the file stays as small as one stream makes it, and ended
// on a byte boundary (sync flush) so that the bands join into one zlib stream.
// The file is a plain 8-bit RGBA PNG: IHDR, IDAT chunks, IEND.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "image/encode.h"
#include "image/image.h"

namespace mir {

// About 1 MiB of rows a band: a 1920 × 1080 picture makes 8 bands, and priming
// each band costs 32 KiB of filtering twice, about 3 % more work.
inline constexpr std::size_t kPngBandBytes = std::size_t{1} << 20;
inline constexpr unsigned kPngMaxThreads = 8;

struct PngBandLayout {
  std::size_t band_bytes = kPngBandBytes;  // filtered bytes a band aims at; at least one row
  unsigned max_threads = 0;                // 0: the hardware's, at most kPngMaxThreads
};

// zlib's strategy for the setting.
int zlib_strategy(PngSettings::Strategy s);

// Rows a band holds for pictures `width` pixels wide.
std::size_t png_band_rows(uint32_t width, std::size_t band_bytes = kPngBandBytes);

// The picture must be valid (see ImageView::valid). A zlib failure or a lack of
// memory in any band, or a failed write, is an error; every thread started has
// ended on return. The file goes to `out` in order as its bands are done,
// holding only a few bands' output at a time.
Status encode_png_bands(ImageView picture, const PngSettings& settings, const PngSink& out, PngBandLayout layout = {});

// The same file in memory.
Result<std::string> encode_png_bands(ImageView picture, const PngSettings& settings, PngBandLayout layout = {});

}  // namespace mir
