// Any bytes into the picture decoders: no crash, no leak, no sanitizer report,
// and memory that follows the input. The run's allocation limit catches a
// decoder that trusts a size it reads from a header: a few kilobytes can carry
// at most a picture of a few hundred megabytes at the formats' best
// compression, so a larger single allocation fails the run.
#include <cstddef>
#include <cstdint>
#include <span>

#include <webp/decode.h>

#include "image/bmp.h"
#include "image/decode.h"

namespace {

// Lossless WebP can describe a flat picture of any size in a few bytes, and
// then really needs all of it; such inputs are left out above this size so that
// the allocation limit keeps its meaning for everything else.
constexpr std::uint64_t kLosslessPixelsFuzzed = 16u << 20;

bool huge_lossless_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return false;
  const bool may_be_flat = f.format != 1 || f.has_animation;
  return may_be_flat && std::uint64_t(f.width) * std::uint64_t(f.height) > kLosslessPixelsFuzzed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (mir::sniff_image_format(bytes) == mir::ImageFormat::Webp && huge_lossless_webp(bytes)) return 0;
  auto image = mir::decode_image(bytes);
  if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  // The clipboard's bitmaps come without a file header.
  (void)mir::decode_clipboard_dibv5(bytes);
  (void)mir::decode_dib(bytes);
  return 0;
}
