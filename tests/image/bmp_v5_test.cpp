#include <gtest/gtest.h>

#include "image/bmp.h"
#include "image/decode.h"
#include "image/helpers.h"

namespace mir {
namespace {

// The bitmap the clipboard owner offers: read back by an ordinary bitmap
// reader, rows bottom-up in B, G, R, A with straight alpha.
TEST(BmpV5, WritesABitmapFileThatReadsBackWithItsAlpha) {
  const Image picture = test::pattern_image(5, 3);
  auto bytes = encode_bmp_v5(picture);
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->size(), 14u + 124u + 5u * 3u * 4u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes->data());
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[14 + 8], 3);  // a positive height: bottom-up
  // The first stored pixel is the picture's bottom-left one, as B, G, R, A.
  const uint8_t* bottom_left = picture.pixels.data() + 2 * 5 * 4;
  EXPECT_EQ(b[138], bottom_left[2]);
  EXPECT_EQ(b[139], bottom_left[1]);
  EXPECT_EQ(b[140], bottom_left[0]);
  EXPECT_EQ(b[141], bottom_left[3]);
  for (auto decoded : {decode_bmp(test::as_bytes(*bytes)), decode_clipboard_bitmap(test::as_bytes(*bytes))}) {
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->pixels, picture.pixels);
  }
  EXPECT_FALSE(encode_bmp_v5(Image()).ok());
}

}  // namespace
}  // namespace mir
