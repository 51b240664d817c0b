// Bitmap files and bare DIBs, built byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "image/bmp.h"
#include "image/decode.h"
#include "helpers.h"

namespace mir {
namespace {

using test::as_bytes;
using test::put_le16;
using test::put_le32;

using Rgba = std::array<uint8_t, 4>;

// Everything make_bmp needs to lay out one bitmap; the defaults give a 24-bit bottom-up file with
// a 14-byte file header and a 40-byte info header, no masks and no colour table.
struct BmpSpec {
  // Header size in bytes: 12 gives the core layout with 16-bit fields and 3-byte colour entries;
  // larger sizes give the info layout, which holds three masks from 52 bytes on and four from 56.
  uint32_t header = 40;
  uint16_t bpp = 24;
  uint32_t compression = 0;
  bool top_down = false;
  bool file_header = true;
  std::vector<uint32_t> masks = {};  // after a 40-byte header, else inside the header
  std::vector<Rgba> palette = {};    // B, G, R, unused
  // With -1 the table's own size is written; any other value is written as given, so 0 with a
  // 16-entry table leaves the count for the decoder to work out.
  int64_t colors_used = -1;      // -1: the palette's size
  std::size_t drop_tail = 0;     // bytes cut from the end
};

// `raw`: one value per pixel, top row first: a palette index, or the packed
// pixel (0xRRGGBB for 24 bits).
std::vector<uint8_t> make_bmp(const BmpSpec& s, uint32_t w, uint32_t h, const std::vector<uint32_t>& raw) {
  const bool core = s.header == 12;
  // Masks get their own bytes after the header only for a 40-byte header with compression 3 or 6;
  // larger headers hold them inside, from offset 40.
  const std::size_t masks_after = s.header == 40 && (s.compression == 3 || s.compression == 6) ? s.masks.size() : 0;
  const std::size_t entry = core ? 3 : 4;
  // Each row is padded to whole 4-byte words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 * 4
  // = 12 bytes, of which 9 carry pixels.
  const std::size_t stride = (std::size_t{w} * s.bpp + 31) / 32 * 4;
  const std::size_t lead = s.file_header ? 14 : 0;
  // For the defaults this is 14 + 40 + 0 + 0 = 54; an 8-bit core bitmap with 3 colours gives 14 +
  // 12 + 3 × 3 = 35.
  const std::size_t pixels_at = lead + s.header + masks_after * 4 + s.palette.size() * entry;
  // Zero-filled, so row padding stays zero and the packed small pixels below can be OR-ed in.
  std::vector<uint8_t> b(pixels_at + stride * h, 0);

  if (s.file_header) {
    b[0] = 'B', b[1] = 'M';
    // File size at byte 2 and pixel offset at byte 10; drop_tail cuts bytes only later, so a cut
    // file still claims its full size.
    put_le32(b, 2, static_cast<uint32_t>(b.size()));
    put_le32(b, 10, static_cast<uint32_t>(pixels_at));
  }
  const std::size_t hd = lead;
  put_le32(b, hd, s.header);
  if (core) {
    put_le16(b, hd + 4, w), put_le16(b, hd + 6, h), put_le16(b, hd + 8, 1), put_le16(b, hd + 10, s.bpp);
  } else {
    put_le32(b, hd + 4, w);
    // A negative height marks top-down rows; the casts keep the two's-complement bits of -h.
    put_le32(b, hd + 8, s.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(h)) : h);
    put_le16(b, hd + 12, 1);
    put_le16(b, hd + 14, s.bpp);
    put_le32(b, hd + 16, s.compression);
    // The colours-used field of the info header.
    put_le32(b, hd + 32, static_cast<uint32_t>(s.colors_used >= 0 ? s.colors_used : s.palette.size()));
    if (s.header >= 52) {
      // Masks inside the header start at its offset 40, at most three below 56 bytes and four from
      // there; a 40-byte header writes none here.
      for (std::size_t i = 0; i < s.masks.size() && i < (s.header >= 56 ? 4u : 3u); ++i) {
        put_le32(b, hd + 40 + 4 * i, s.masks[i]);
      }
    }
  }
  std::size_t at = hd + s.header;
  // Separate masks come first, then the colour table; entries are copied as B, G, R and the unused
  // byte, which the core layout leaves out.
  for (std::size_t i = 0; i < masks_after; ++i, at += 4) put_le32(b, at, s.masks[i]);
  for (const Rgba& e : s.palette) {
    for (std::size_t k = 0; k < entry; ++k) b[at++] = e[k];
  }
  for (uint32_t y = 0; y < h; ++y) {
    // Bottom-up files store the top row last: with h = 2, picture row 0 is written to file row 1.
    const uint32_t file_row = s.top_down ? y : h - 1 - y;
    uint8_t* row = b.data() + pixels_at + file_row * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = raw[y * w + x];
      switch (s.bpp) {
        case 1:
        case 2:
        case 4: {
          const unsigned per = 8 / s.bpp;
          // The leftmost pixel takes the highest bits: at 4 bits per = 2, so x = 0 shifts by 4 and
          // x = 1 by 0; at 1 bit x = 0 shifts by 7.
          row[x / per] |= static_cast<uint8_t>(v << (8 - s.bpp * (1 + x % per)));
          break;
        }
        case 8: row[x] = static_cast<uint8_t>(v); break;
        // Stored little-endian, so 0xRRGGBB at 24 bits becomes B, G, R and at 32 bits the top byte
        // comes last.
        case 16: row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8); break;
        case 24: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16); break;
        case 32:
          for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v >> (8 * k));
          break;
      }
    }
  }
  b.resize(b.size() - s.drop_tail);
  return b;
}

// Joins expected RGBA pixels into the byte order of a decoded picture's pixels.
std::vector<uint8_t> flat(const std::vector<Rgba>& px) {
  std::vector<uint8_t> out;
  for (const Rgba& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Files with a file header go through format sniffing; bare DIBs go straight to decode_dib.
Result<Image> decode(const BmpSpec& s, const std::vector<uint8_t>& bytes) {
  return s.file_header ? decode_image(as_bytes(bytes)) : decode_dib(as_bytes(bytes));
}

// Six pixels of a 3 × 2 picture, top row first, and what they decode to: every 24-bit pixel comes
// out opaque.
const std::vector<uint32_t> kRgb24 = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0xFFFFFF, 0x000000};
const std::vector<Rgba> kRgbWant = {{255, 0, 0, 255},    {0, 255, 0, 255},     {0, 0, 255, 255},
                                    {16, 32, 48, 255},   {255, 255, 255, 255}, {0, 0, 0, 255}};
// Entries are B, G, R, unused, so index 0 is red.
const std::vector<Rgba> kPal3 = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};  // red, green, blue

std::vector<Rgba> grey16() {
  std::vector<Rgba> p;
  // Steps of 17 run from 0 to 255 over the 16 entries.
  for (uint8_t i = 0; i < 16; ++i) p.push_back({uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17), 0});
  return p;
}

struct Case {
  const char* name;
  BmpSpec spec;
  std::vector<uint32_t> raw;  // 3 × 2
  std::vector<Rgba> want;
};

// Each case is a 3 × 2 picture, so rows of 1 to 24 bits all carry padding bytes that the decoder
// must skip.
TEST(ImageBmp, VariantsDecodeToRgba) {
  // In the 5-5-5 case 0x4210 holds 16 in each field, read as 132; in 5-6-5, 0x8410 holds 32 in the
  // 6-bit green, read as 130; the 4-bit alpha 8 of 0x80F0 reads as 136. Indexes 7, 255 and 3 lie
  // past the three-entry table and read as opaque black. The 4-bit case gives colours-used 0 with
  // all 16 entries, and the last case makes the decoder skip a 12-byte table before 24-bit pixels.
  const std::vector<Case> cases = {
      {"24-bit bottom-up", {}, kRgb24, kRgbWant},
      {"24-bit top-down", {.top_down = true}, kRgb24, kRgbWant},
      {"24-bit without the last row's padding", {.drop_tail = 3}, kRgb24, kRgbWant},
      {"32-bit plain ignores the fourth byte",
       {.bpp = 32},
       {0x00FF0000, 0x1200FF00, 0xFF0000FF, 0x00102030, 0x00FFFFFF, 0x00000000},
       kRgbWant},
      {"16-bit plain is 5-5-5",
       {.bpp = 16},
       {0x7C00, 0x03E0, 0x001F, 0x4210, 0x7FFF, 0x0000},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"16-bit 5-6-5 bit fields after an info header",
       {.bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}},
       {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF, 0x0000},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 130, 132, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"32-bit bit fields after an info header have no alpha",
       {.bpp = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}},
       {0x12FF0000, 0x1200FF00, 0x120000FF, 0x12102030, 0x12FFFFFF, 0x12000000},
       kRgbWant},
      {"32-bit alpha bit fields after an info header",
       {.bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFF102030, 0xFFFFFFFF, 0x01000000},
       {{255, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 255, 0}, {16, 32, 48, 255}, {255, 255, 255, 255}, {0, 0, 0, 1}}},
      {"V5 bit fields with alpha",
       {.header = 124, .bpp = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFF102030, 0xFFFFFFFF, 0x01000000},
       {{255, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 255, 0}, {16, 32, 48, 255}, {255, 255, 255, 255}, {0, 0, 0, 1}}},
      {"V5 bit fields, top-down, swapped colour masks",
       {.header = 124, .bpp = 32, .compression = 3, .top_down = true, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
       {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF302010, 0xFFFFFFFF, 0xFF000000},
       kRgbWant},
      {"V4 plain 32-bit ignores the alpha mask",
       {.header = 108, .bpp = 32, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00102030, 0x00FFFFFF, 0x00000000},
       kRgbWant},
      {"V3 header with alpha mask",
       {.header = 56, .bpp = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}},
       {0xFF00, 0x80F0, 0x000F, 0xF123, 0xFFFF, 0xF000},
       {{255, 0, 0, 255}, {0, 255, 0, 136}, {0, 0, 255, 0}, {17, 34, 51, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"8-bit palette",
       {.bpp = 8, .palette = kPal3},
       {0, 1, 2, 2, 1, 0},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}}},
      {"8-bit index beyond the table reads black",
       {.bpp = 8, .palette = kPal3},
       {0, 7, 255, 1, 2, 3},
       {{255, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 255}}},
      {"4-bit palette, full table",
       {.bpp = 4, .palette = grey16(), .colors_used = 0},
       {1, 15, 0, 3, 2, 1},
       {{17, 17, 17, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {51, 51, 51, 255}, {34, 34, 34, 255}, {17, 17, 17, 255}}},
      {"1-bit palette",
       {.bpp = 1, .palette = {{0, 0, 0, 0}, {255, 255, 255, 0}}},
       {1, 0, 1, 0, 1, 1},
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}}},
      {"core header, 24-bit", {.header = 12}, kRgb24, kRgbWant},
      {"core header, 8-bit with 3-byte palette entries",
       {.header = 12, .bpp = 8, .palette = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}}},
       {2, 1, 0, 0, 0, 0},
       {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}}},
      {"bare DIB, V5 bit fields",
       {.header = 124, .bpp = 32, .compression = 3, .file_header = false, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
       {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFF102030, 0xFFFFFFFF, 0x01000000},
       {{255, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 255, 0}, {16, 32, 48, 255}, {255, 255, 255, 255}, {0, 0, 0, 1}}},
      {"bare DIB, masks after an info header",
       {.bpp = 16, .compression = 3, .file_header = false, .masks = {0xF800, 0x07E0, 0x001F}},
       {0xF800, 0x07E0, 0x001F, 0x8410, 0xFFFF, 0x0000},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 130, 132, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"bare DIB, 8-bit palette",
       {.bpp = 8, .file_header = false, .palette = kPal3},
       {0, 1, 2, 2, 1, 0},
       {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}}},
      {"bare DIB, 24-bit with a colour table hint to skip",
       {.file_header = false, .palette = kPal3},
       kRgb24,
       kRgbWant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is built at 3 × 2, so width and height are checked against fixed values.
    const auto bytes = make_bmp(c.spec, 3, 2, c.raw);
    auto r = decode(c.spec, bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, 3u);
    EXPECT_EQ(r->height, 2u);
    EXPECT_EQ(r->pixels, flat(c.want));
  }
}

TEST(ImageBmp, BrokenOrUnsupportedFilesFailCleanly) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    bool file;
    const char* text;
  };
  // Builds a good 3 × 2 file from the spec and lets patch overwrite fields in it.
  auto with = [](BmpSpec s, auto&& patch) {
    auto b = make_bmp(s, 3, 2, kRgb24);
    patch(b);
    return b;
  };
  // Offset of the info header behind a file header; the patches add field offsets to it: 4 width,
  // 8 height, 14 bit depth, 16 compression.
  const std::size_t hd = 14;
  // 0x80000000 is the most negative 32-bit height, whose row count has no positive int32
  // counterpart; 20000 × 20000 is 4 × 10^8 pixels, over 2^28; 70000 is over 65535; a 30-byte file
  // ends inside its 54 bytes of headers. The 2-bit case only patches the depth field of a 24-bit
  // file. In a bare DIB offset 32 is the colours-used field, and the three bytes start a 40-byte
  // header with nothing after it.
  const std::vector<Bad> cases = {
      {"run-length compression", with(BmpSpec{.bpp = 8, .palette = kPal3}, [](auto& b) { put_le32(b, 14 + 16, 1); }),
       true, "run-length"},
      {"2-bit pixels", with(BmpSpec{}, [&](auto& b) { put_le16(b, hd + 14, 2); }), true, "bit depth"},
      {"unknown header size", with(BmpSpec{}, [&](auto& b) { put_le32(b, hd, 20); }), true, "header"},
      {"zero width", with(BmpSpec{}, [&](auto& b) { put_le32(b, hd + 4, 0); }), true, "invalid size"},
      {"most negative height", with(BmpSpec{}, [&](auto& b) { put_le32(b, hd + 8, 0x80000000u); }), true,
       "too large"},
      {"20000 × 20000 in a tiny file",
       with(BmpSpec{}, [&](auto& b) { put_le32(b, hd + 4, 20000), put_le32(b, hd + 8, 20000); }), true,
       "too large"},
      {"70000 wide", with(BmpSpec{}, [&](auto& b) { put_le32(b, hd + 4, 70000); }), true, "too large"},
      {"pixel data cut short", make_bmp(BmpSpec{.drop_tail = 4}, 3, 2, kRgb24), true, "truncated"},
      {"header cut short", with(BmpSpec{}, [](auto& b) { b.resize(30); }), true, "truncated"},
      {"masks with holes", make_bmp(BmpSpec{.bpp = 16, .compression = 3, .masks = {0xF0F0, 0x0F00, 0x000F}}, 3, 2, kRgb24),
       true, "bit masks"},
      {"bit fields on 24-bit pixels", with(BmpSpec{}, [&](auto& b) { put_le32(b, hd + 16, 3); }), true, "bit fields"},
      {"pixel offset beyond the file", with(BmpSpec{}, [](auto& b) { put_le32(b, 10, 100000); }), true, "offset"},
      {"bare DIB whose colour table is larger than the data",
       with(BmpSpec{.bpp = 8, .file_header = false, .palette = kPal3}, [](auto& b) { put_le32(b, 32, 0x40000000); }),
       false, "truncated"},
      {"bare DIB too short for its pixels", make_bmp(BmpSpec{.file_header = false, .drop_tail = 5}, 3, 2, kRgb24),
       false, "truncated"},
      {"bare DIB of three bytes", {40, 0, 0}, false, "truncated"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.file ? decode_image(as_bytes(c.bytes)) : decode_dib(as_bytes(c.bytes));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
  // Input without the bitmap signature fails even when handed straight to decode_bmp.
  EXPECT_FALSE(decode_bmp(as_bytes(std::string_view("PK\3\4 not a bitmap at all"))).ok());
}

// The clipboard's V5 bitmaps: browsers put straight alpha into 32-bit
// uncompressed bitmaps and announce it only through the alpha mask.
TEST(ImageBmp, ClipboardV5KeepsAlphaOfPlain32BitBitmaps) {
  // The alphas are 0x80, 0x00, 0xFF and 0x40, and the colour bytes match kRgb24, so a read that
  // drops alpha gives kRgbWant.
  const std::vector<uint32_t> raw = {0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x40102030, 0xFFFFFFFF, 0x00000000};
  const std::vector<Rgba> with_alpha = {{255, 0, 0, 128}, {0, 255, 0, 0},     {0, 0, 255, 255},
                                        {16, 32, 48, 64}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  const std::vector<Rgba> opaque = kRgbWant;

  // Alpha mask 0xff000000, zero colour masks: read as bit fields with the usual masks.
  auto plain = make_bmp(BmpSpec{.header = 124, .bpp = 32, .file_header = false, .masks = {0, 0, 0, 0xFF000000}}, 3, 2, raw);
  auto r = decode_clipboard_dibv5(as_bytes(plain));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, flat(with_alpha));
  // The same bytes as a bare DIB follow the header to the letter: opaque.
  auto strict = decode_dib(as_bytes(plain));
  ASSERT_TRUE(strict.ok());
  EXPECT_EQ(strict->pixels, flat(opaque));

  // Colour masks already set stay as they are.
  std::vector<uint32_t> swapped = raw;
  // Swaps the red and blue bytes of each pixel, so with the red and blue masks swapped the same
  // colours come out: 0x80FF0000 becomes 0x800000FF.
  for (uint32_t& v : swapped) v = (v & 0xFF00FF00) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
  auto own = make_bmp(BmpSpec{.header = 124, .bpp = 32, .file_header = false, .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
                      3, 2, swapped);
  r = decode_clipboard_dibv5(as_bytes(own));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, flat(with_alpha));

  // Any other alpha mask: decoded as the header says (plain 32-bit, opaque).
  auto no_alpha = make_bmp(BmpSpec{.header = 124, .bpp = 32, .file_header = false, .masks = {0, 0, 0, 0}}, 3, 2, raw);
  r = decode_clipboard_dibv5(as_bytes(no_alpha));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->pixels, flat(opaque));

  // 123 bytes, one short of the V5 header itself.
  auto short_block = std::vector<uint8_t>(plain.begin(), plain.begin() + 123);
  EXPECT_FALSE(decode_clipboard_dibv5(as_bytes(short_block)).ok());
}

// The block the program itself puts on the clipboard: V5 header, bit fields,
// bottom-up BGRA rows right after the header.
TEST(ImageBmp, ClipboardV5WrittenByTheProgramRoundTrips) {
  const Image src = test::pattern_image(7, 5);
  std::vector<uint8_t> block(124 + src.pixels.size(), 0);
  // V5 header fields: size, width, a positive height for bottom-up rows, one plane, 32 bits,
  // compression 3, the pixel byte count at offset 20, and the four masks from offset 40.
  put_le32(block, 0, 124);
  put_le32(block, 4, 7);
  put_le32(block, 8, 5);
  put_le16(block, 12, 1);
  put_le16(block, 14, 32);
  put_le32(block, 16, 3);
  put_le32(block, 20, static_cast<uint32_t>(src.pixels.size()));
  put_le32(block, 40, 0x00FF0000), put_le32(block, 44, 0x0000FF00), put_le32(block, 48, 0x000000FF);
  put_le32(block, 52, 0xFF000000);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 7; ++x) {
      const uint8_t* s = src.pixels.data() + (y * 7 + x) * 4;
      // Picture row y goes to stored row 4 - y: with 5 rows the top row is stored last.
      uint8_t* d = block.data() + 124 + ((4 - y) * 7 + x) * 4;
      // RGBA in, B, G, R, A out, matching the masks above.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }
  auto r = decode_clipboard_dibv5(as_bytes(block));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, src.pixels);
}

}  // namespace
}  // namespace mir
