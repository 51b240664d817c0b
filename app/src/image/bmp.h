// Windows bitmaps, as .bmp files and as bare device-independent bitmaps (a DIB:
// the info header, optional masks and colour table, then the pixels, as the
// clipboard hands them over). Reads the core, info, V2–V5 headers; 1, 4 and
// 8-bit palettes, 16, 24 and 32-bit pixels; uncompressed and bit-field layouts;
// rows bottom-up or top-down. Alpha comes only from an alpha mask (V3 and later
// headers, or the alpha bit-field layout); otherwise pixels are opaque.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "image/image.h"

namespace mir {

// A .bmp file: the 14-byte "BM" header, then a DIB; the pixels start at the
// header's offset.
Result<Image> decode_bmp(std::span<const uint8_t> bytes);

// A bare DIB; the pixels follow the header, masks and colour table directly.
Result<Image> decode_dib(std::span<const uint8_t> bytes);

// A V5 DIB from the clipboard. Shorter than the 124-byte V5 header is an
// error. A 32-bit uncompressed bitmap whose alpha mask is 0xff000000 keeps
// its alpha: it is read as bit fields, with the usual colour masks when its own
// are all zero. Everything else is read as its header says.
Result<Image> decode_clipboard_dibv5(std::span<const uint8_t> bytes);

// A bitmap from the clipboard as a .bmp file or as a bare V5 DIB, with the
// alpha rule of `decode_clipboard_dibv5` in both cases.
Result<Image> decode_clipboard_bitmap(std::span<const uint8_t> bytes);

// A .bmp file as the clipboard offers pictures: a V5 header with bit fields
// (0xFF0000, 0xFF00, 0xFF, alpha 0xFF000000), sRGB, rows bottom-up, B, G, R, A
// with straight alpha.
Result<std::string> encode_bmp_v5(ImageView picture);

}  // namespace mir
