#include "capture/picture.h"

#include <cstdlib>

#include "image/bmp.h"
#include "image/decode.h"

namespace mir {

Result<Image> decode_clipboard_picture(PictureFormat format, std::string_view bytes) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return format == PictureFormat::Png ? decode_png(data) : decode_clipboard_bitmap(data);
}

std::uint64_t clipboard_picture_pixels(PictureFormat format, std::string_view bytes) {
  auto byte = [&](std::size_t i) -> std::uint32_t { return static_cast<std::uint8_t>(bytes[i]); };
  auto be32 = [&](std::size_t i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
  auto le32 = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24; };
  auto le16 = [&](std::size_t i) { return byte(i) | byte(i + 1) << 8; };
  if (format == PictureFormat::Png) {
    // The signature, then IHDR: its length, its name, width and height.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return 0;
    return std::uint64_t{be32(16)} * be32(20);
  }
  // A .bmp file's DIB follows its 14-byte header; a bare DIB starts at once.
  const std::size_t dib = bytes.starts_with("BM") ? 14 : 0;
  if (bytes.size() < dib + 12) return 0;
  if (le32(dib) == 12) return std::uint64_t{le16(dib + 4)} * le16(dib + 6);  // the old core header
  auto side = [](std::uint32_t v) {  // signed; a negative height means rows from the top
    return static_cast<std::uint64_t>(std::llabs(static_cast<std::int32_t>(v)));
  };
  return side(le32(dib + 4)) * side(le32(dib + 8));
}

}  // namespace mir
