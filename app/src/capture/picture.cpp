#include "capture/picture.h"

#include "image/bmp.h"
#include "image/decode.h"

namespace mir {

Result<Image> decode_clipboard_picture(PictureFormat format, std::string_view bytes) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return format == PictureFormat::Png ? decode_png(data) : decode_clipboard_bitmap(data);
}

}  // namespace mir
