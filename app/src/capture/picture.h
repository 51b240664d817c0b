// Pictures as the clipboard's owners send them, decoded with the image
// module's size limits into 8-bit RGBA.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "image/image.h"
#include "platform/clipboard_watch.h"

namespace mir {

// "image/png": any PNG. A bitmap: a .bmp file or a bare V5 DIB; a 32-bit
// uncompressed one whose alpha mask is 0xFF000000 keeps its alpha.
Result<Image> decode_clipboard_picture(PictureFormat format, std::string_view bytes);

// The pixels the picture's header declares (width × height, as declared: not
// checked against the limits), without decoding it; 0 when it cannot be told.
std::uint64_t clipboard_picture_pixels(PictureFormat format, std::string_view bytes);

}  // namespace mir
