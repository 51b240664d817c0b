/*
 * Validates picture dimensions against the side and total pixel limits.
 */
#include "image/image.h"

#include <fmt/format.h>

namespace mir {

Status check_image_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return err(fmt::format("image has no pixels ({} × {})", width, height));
  // The product is evaluated only once both sides are at most 65535, so it cannot overflow 64
  // bits.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return err(fmt::format("image too large: {} × {} pixels (at most {} a side and {} in all)", width,
                           height, kMaxImageSide, kMaxImagePixels));
  }
  return {};
}

}  // namespace mir
