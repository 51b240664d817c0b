// PNG, JPEG and WebP decoding and encoding, format sniffing and size limits.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/files.h"
#include "image/decode.h"
#include "image/digest.h"
#include "image/encode.h"
#include "helpers.h"

namespace mir {
namespace {

using test::as_bytes;
using namespace std::string_literals;

// --- fixtures made with the libraries themselves ---------------------------

std::string make_png(uint32_t w, uint32_t h, uint32_t format, const void* pixels,
                     const void* colormap = nullptr, uint32_t entries = 0) {
  // Calls libpng's simplified writer twice: first with no buffer to learn how large the output may
  // get, then into a string of that size; stride 0 means rows packed without gaps, and colormap is
  // only used by colour-mapped formats.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  img.colormap_entries = entries;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, colormap));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, colormap));
  // The second call stores the bytes actually written, which may be fewer than the first call's
  // size.
  out.resize(size);
  png_image_free(&img);
  return out;
}

// Grey or CMYK JPEGs, which encode_jpeg never makes.
std::string make_jpeg(uint32_t w, uint32_t h, J_COLOR_SPACE space, int components, const std::vector<uint8_t>& px,
                      bool progressive = false) {
  // Compresses px, packed rows of w × components bytes, into a buffer that jpeg_mem_dest
  // allocates; the bytes are copied out and the buffer freed with std::free after the compressor
  // is destroyed.
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  // Must follow jpeg_set_defaults, which resets the scan script.
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(px.data() + c.next_scanline * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A progressive RGB JPEG of the picture (alpha dropped).
std::string make_progressive_jpeg(const Image& img) {
  std::vector<uint8_t> rgb;
  // Keeps bytes 0 to 2 of each 4-byte pixel.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) rgb.insert(rgb.end(), {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
  return make_jpeg(img.width, img.height, JCS_RGB, 3, rgb, true);
}

std::string make_webp(const Image& img, bool lossless) {
  uint8_t* out = nullptr;
  // Rows lie width × 4 bytes apart; lossy pictures use quality 90; the output buffer belongs to
  // libwebp and goes back through WebPFree.
  const size_t n = lossless ? WebPEncodeLosslessRGBA(img.pixels.data(), int(img.width), int(img.height),
                                                     int(img.width * 4), &out)
                            : WebPEncodeRGBA(img.pixels.data(), int(img.width), int(img.height),
                                             int(img.width * 4), 90.0f, &out);
  std::string s(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return s;
}

// A PNG that declares w × h and carries an empty image-data chunk: enough for
// the decoder to read the header and nothing else.
std::string png_with_header(uint32_t w, uint32_t h) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Each chunk is a 4-byte big-endian length of its data, the type, the data and a CRC-32 over
  // type and data, so the chunks are well-formed and only the pixel data is missing.
  auto chunk = [&](std::string_view type, std::string data) {
    std::string c(4, '\0');
    test::put_be32(c, 0, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    std::string crc(4, '\0');
    test::put_be32(crc, 0, test::crc32(body));
    png += c + body + crc;
  };
  std::string ihdr(13, '\0');
  test::put_be32(ihdr, 0, w);
  test::put_be32(ihdr, 4, h);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  chunk("IHDR", ihdr);
  chunk("IDAT", "");
  chunk("IEND", "");
  return png;
}

std::vector<std::string> png_chunk_types(const std::string& png) {
  std::vector<std::string> types;
  // Each chunk takes 12 bytes besides its data (length, type, CRC), hence at += 12 + len; the walk
  // stops once fewer than 8 bytes remain.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(png.data() + at);
    const uint32_t len = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    types.push_back(png.substr(at + 4, 4));
    at += 12 + len;
  }
  return types;
}

// Checks every pixel against one colour within tolerance and requires full opacity; ASSERT stops
// at the first bad pixel, so a wrong picture reports once.
void expect_near_rgb(const Image& img, int r, int g, int b, int tolerance) {
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    ASSERT_NEAR(img.pixels[i], r, tolerance) << "pixel " << i / 4;
    ASSERT_NEAR(img.pixels[i + 1], g, tolerance) << "pixel " << i / 4;
    ASSERT_NEAR(img.pixels[i + 2], b, tolerance) << "pixel " << i / 4;
    ASSERT_EQ(img.pixels[i + 3], 255) << "pixel " << i / 4;
  }
}

// --- sniffing and limits ---------------------------------------------------

TEST(ImageSniff, RecognisesFormatsByContent) {
  // Each format needs its whole signature: all 8 bytes for PNG, 3 for JPEG, "RIFF", a size and
  // "WEBP" for WebP, and only "BM" for a bitmap; a RIFF file of another kind and GIF stay unknown.
  struct Case {
    std::string bytes;
    ImageFormat want;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png},
      {std::string("\x89PNG\r\n\x1a", 7), ImageFormat::Unknown},
      {"\xFF\xD8\xFF", ImageFormat::Jpeg},
      {"\xFF\xD8", ImageFormat::Unknown},
      {"RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::Webp},
      {"RIFF\x10\0\0\0WAVE"s, ImageFormat::Unknown},
      {"BM", ImageFormat::Bmp},
      {"GIF89a", ImageFormat::Unknown},
      {"", ImageFormat::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_format(as_bytes(c.bytes)), c.want) << c.bytes;
}

TEST(ImageLimits, SidesAndPixelCount) {
  // Each side may be at most 65535 and the pixel count at most 2^28: 16384 × 16385 is one row over
  // the count, 65536 one over a side, 0 is refused, and so are sides of 2^40.
  EXPECT_TRUE(check_image_size(1, 1).ok());
  EXPECT_TRUE(check_image_size(65535, 4096).ok());   // a long full-page capture
  EXPECT_TRUE(check_image_size(16384, 16384).ok());  // exactly 2^28 pixels
  EXPECT_FALSE(check_image_size(16384, 16385).ok());
  EXPECT_FALSE(check_image_size(65536, 1).ok());
  EXPECT_FALSE(check_image_size(1, 65536).ok());
  EXPECT_FALSE(check_image_size(0, 10).ok());
  EXPECT_FALSE(check_image_size(uint64_t{1} << 40, uint64_t{1} << 40).ok());
  // The error text names the refused size as width × height.
  EXPECT_NE(check_image_size(70000, 10).error().find("70000 × 10"), std::string::npos);
}

TEST(ImageDecode, UnknownAndEmptyInputFail) {
  // Empty input, a GIF header and plain text all end in the same unknown-format error.
  for (std::string bytes : {std::string(), std::string("GIF89a\1\0\1\0"), std::string("hello world")}) {
    auto r = decode_image(std::string_view(bytes));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("unknown image format"), std::string::npos);
  }
}

// --- PNG -------------------------------------------------------------------

TEST(ImagePng, RoundTripIsExact) {
  // A single pixel, an odd size and a wide strip.
  for (auto [w, h] : {std::pair{1u, 1u}, {37u, 23u}, {300u, 2u}}) {
    const Image src = test::pattern_image(w, h, w + h);
    auto png = encode_png(src);
    ASSERT_TRUE(png.ok()) << png.error();
    auto back = decode_image(std::string_view(*png));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, src.pixels);
  }
}

TEST(ImagePng, EncoderWritesPlainRgba8WithoutExtraChunks) {
  auto png = encode_png(test::pattern_image(20, 10));
  ASSERT_TRUE(png.ok());
  // 33 bytes are the 8-byte signature plus the 25-byte header chunk (length, type, 13 data bytes,
  // CRC), so offsets 24, 25 and 28 are the bit depth, colour type and interlace bytes of its data.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(static_cast<uint8_t>((*png)[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<uint8_t>((*png)[25]), 6);  // colour type RGBA
  EXPECT_EQ(static_cast<uint8_t>((*png)[28]), 0);  // not interlaced
  for (const std::string& t : png_chunk_types(*png)) EXPECT_TRUE(t == "IHDR" || t == "IDAT" || t == "IEND") << t;
  EXPECT_EQ(png_chunk_types(*png).back(), "IEND");
}

TEST(ImagePng, EncoderUsesOnlyTheFirstWidthTimesHeightPixels) {
  Image src = test::pattern_image(4, 3);
  std::vector<uint8_t> longer = src.pixels;
  // 13 stray bytes past the 48 that 4 × 3 RGBA pixels need.
  longer.insert(longer.end(), 13, 0xAB);
  auto png = encode_png(ImageView{4, 3, longer});
  ASSERT_TRUE(png.ok());
  auto back = decode_image(std::string_view(*png));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->pixels, src.pixels);
}

TEST(ImagePng, EncoderRefusesEmptyOrShortInput) {
  // 63 bytes, one short of 4 × 4 × 4; a zero side is refused by both encoders as well.
  std::vector<uint8_t> px(4 * 4 * 4 - 1);
  EXPECT_FALSE(encode_png(ImageView{4, 4, px}).ok());
  EXPECT_FALSE(encode_png(ImageView{0, 4, px}).ok());
  EXPECT_FALSE(encode_jpeg(ImageView{4, 4, px}).ok());
  EXPECT_FALSE(encode_jpeg(ImageView{4, 0, px}).ok());
}

TEST(ImagePng, EveryColourLayoutBecomesRgba8) {
  const uint8_t grey[] = {0, 100, 255, 7};
  auto g = decode_image(std::string_view(make_png(2, 2, PNG_FORMAT_GRAY, grey)));
  ASSERT_TRUE(g.ok()) << g.error();
  // Grey samples are copied to R, G and B with full alpha; grey-alpha keeps its own alpha.
  EXPECT_EQ(g->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255, 7, 7, 7, 255}));

  const uint8_t ga[] = {10, 0, 200, 128};
  auto a = decode_image(std::string_view(make_png(2, 1, PNG_FORMAT_GA, ga)));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->pixels, (std::vector<uint8_t>{10, 10, 10, 0, 200, 200, 200, 128}));

  const uint8_t rgb[] = {1, 2, 3, 250, 251, 252};
  auto c = decode_image(std::string_view(make_png(2, 1, PNG_FORMAT_RGB, rgb)));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->pixels, (std::vector<uint8_t>{1, 2, 3, 255, 250, 251, 252, 255}));

  // Palette with transparency: the palette's alpha becomes the pixel's alpha.
  const uint8_t palette[] = {255, 0, 0, 255, 0, 0, 255, 64};
  const uint8_t idx[] = {1, 0, 0, 1};
  auto p = decode_image(std::string_view(make_png(2, 2, PNG_FORMAT_RGBA_COLORMAP, idx, palette, 2)));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->pixels,
            (std::vector<uint8_t>{0, 0, 255, 64, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 64}));

  // 16 bits a sample are scaled to 8; the file's gamma is not applied.
  const uint16_t deep[] = {0, 25700, 65535};
  auto d = decode_image(std::string_view(make_png(3, 1, PNG_FORMAT_LINEAR_Y, deep)));
  ASSERT_TRUE(d.ok()) << d.error();
  // 16-bit samples scale by 257: 25700 / 257 = 100.
  EXPECT_EQ(d->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}));
}

TEST(ImagePng, TruncatedOrCorruptFilesFailCleanly) {
  auto png = encode_png(test::pattern_image(64, 64));
  ASSERT_TRUE(png.ok());
  // Cuts right after the signature, inside the header chunk, halfway and just before the end;
  // every error must start with "PNG: ", which rfind at position 0 checks as a prefix.
  for (std::size_t cut : {std::size_t{8}, std::size_t{20}, std::size_t{40}, png->size() / 2, png->size() - 20}) {
    auto r = decode_image(std::string_view(*png).substr(0, cut));
    ASSERT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_EQ(r.error().rfind("PNG: ", 0), 0u) << r.error();
  }
  EXPECT_NE(decode_image(std::string_view(*png).substr(0, png->size() / 2)).error().find("truncated"),
            std::string::npos);

  std::string bad = *png;
  bad[bad.size() / 2] ^= 0x5A;  // inside the image data: its checksum no longer matches
  auto r = decode_image(std::string_view(bad));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("PNG: ", 0), 0u) << r.error();
}

TEST(ImagePng, OversizedHeaderFailsBeforeAllocating) {
  // Each of these would need gigabytes if the decoder trusted the header.
  for (auto [w, h] : {std::pair{70000u, 1u}, {1u, 70000u}, {20000u, 20000u}, {65535u, 65535u}}) {
    auto r = decode_image(std::string_view(png_with_header(w, h)));
    ASSERT_FALSE(r.ok()) << w << "x" << h;
    EXPECT_NE(r.error().find("image too large"), std::string::npos) << r.error();
  }
  // Within the limits the same header reaches the (missing) pixel data.
  auto r = decode_image(std::string_view(png_with_header(100, 100)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("image too large"), std::string::npos) << r.error();
}

TEST(ImagePng, ADeclaredSizeTheDataCannotHoldIsRefused) {
  // 60000 × 4000 fits the limits, but no deflate stream of a few bytes makes
  // 960 MB of pixel rows.
  auto r = decode_image(std::string_view(png_with_header(60000, 4000)));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot be held"), std::string::npos) << r.error();
  // A large flat picture is small when compressed and still decodes, row by row.
  const Image flat = test::solid_image(3000, 2000, 1, 2, 3);
  auto png = encode_png(flat);
  ASSERT_TRUE(png.ok());
  auto back = decode_image(std::string_view(*png));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->pixels, flat.pixels);
  EXPECT_EQ(back->pixels.capacity(), flat.pixels.size());  // grown, never beyond the picture
}

// --- JPEG ------------------------------------------------------------------

TEST(ImageJpeg, EncodesRgbDroppingAlphaWithoutBlending) {
  // Fully transparent pixels keep their colour: nothing is blended over white or black.
  const Image src = test::solid_image(32, 16, 200, 30, 60, 0);
  auto jpg = encode_jpeg(src);
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  EXPECT_EQ(sniff_image_format(as_bytes(*jpg)), ImageFormat::Jpeg);
  auto back = decode_image(std::string_view(*jpg));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(back->height, 16u);
  expect_near_rgb(*back, 200, 30, 60, 3);
}

TEST(ImageJpeg, Quality75HalvesTheStandardTables) {
  auto jpg = encode_jpeg(test::pattern_image(16, 16));
  ASSERT_TRUE(jpg.ok());
  // First quantisation table: DQT marker, length, table id 0, then the DC entry.
  const std::size_t dqt = jpg->find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  // Byte dqt + 4 holds precision and table id, dqt + 5 the first (DC) entry; libjpeg turns quality
  // 75 into 200 - 2 × 75 = 50 %, so the standard 16 becomes 8.
  EXPECT_EQ(static_cast<uint8_t>((*jpg)[dqt + 4]), 0);
  EXPECT_EQ(static_cast<uint8_t>((*jpg)[dqt + 5]), 8);  // 16 at 50 %
  const std::size_t dqt2 = jpg->find("\xFF\xDB", dqt + 2);
  // A second table in the same marker starts 65 bytes later (one id byte and 64 entries); 17 at 50
  // % rounds to 9.
  const std::size_t second = dqt2 != std::string::npos ? dqt2 + 4 : dqt + 4 + 65;  // separate or shared marker
  EXPECT_EQ(static_cast<uint8_t>((*jpg)[second]), 1);
  EXPECT_EQ(static_cast<uint8_t>((*jpg)[second + 1]), 9);  // 17 at 50 %
}

TEST(ImageJpeg, GreyAndCmykFilesBecomeRgba) {
  auto grey = decode_image(std::string_view(make_jpeg(16, 8, JCS_GRAYSCALE, 1, std::vector<uint8_t>(128, 90))));
  ASSERT_TRUE(grey.ok()) << grey.error();
  expect_near_rgb(*grey, 90, 90, 90, 1);

  // libjpeg marks CMYK files as Adobe ones, which store the inks inverted.
  std::vector<uint8_t> cmyk;
  // With inverted inks 255 means none, so C 255, M 0, Y 0, K 255 is no cyan, full magenta and
  // yellow and no black, which is red.
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto red = decode_image(std::string_view(make_jpeg(16, 8, JCS_CMYK, 4, cmyk)));
  ASSERT_TRUE(red.ok()) << red.error();
  expect_near_rgb(*red, 255, 0, 0, 2);
}

TEST(ImageJpeg, TruncatedAndOversizedFilesFailCleanly) {
  auto jpg = encode_jpeg(test::pattern_image(64, 64));
  ASSERT_TRUE(jpg.ok());
  // Cuts inside the start marker, inside the headers, two-thirds in and just before the end
  // marker; each error must start with "JPEG: ".
  for (std::size_t cut : {std::size_t{3}, std::size_t{100}, jpg->size() * 2 / 3, jpg->size() - 2}) {
    auto r = decode_image(std::string_view(*jpg).substr(0, cut));
    ASSERT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_EQ(r.error().rfind("JPEG: ", 0), 0u) << r.error();
  }
  EXPECT_NE(decode_image(std::string_view(*jpg).substr(0, jpg->size() * 2 / 3)).error().find("truncated"),
            std::string::npos);

  // 20000 × 20000 in the frame header of a small file.
  std::string big = *jpg;
  // The SOF0 segment holds marker (2), length (2), precision (1), then height at +5 and width at
  // +7, both big-endian; both are set to 20000.
  const std::size_t sof = big.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (std::size_t i : {sof + 5, sof + 7}) big[i] = char(20000 >> 8), big[i + 1] = char(20000 & 0xFF);
  auto r = decode_image(std::string_view(big));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("image too large"), std::string::npos) << r.error();
}

TEST(ImageJpeg, MissingOrCorruptImageDataIsAnErrorNotGrey) {
  const Image src = test::pattern_image(64, 48);
  auto jpg = encode_jpeg(src);
  ASSERT_TRUE(jpg.ok());
  const std::size_t sos = jpg->find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // Scan data begins after the SOS segment, whose big-endian length counts its own two bytes,
  // hence sos + 2 + length.
  const std::size_t data = sos + 2 + ((uint8_t((*jpg)[sos + 2]) << 8) | uint8_t((*jpg)[sos + 3]));
  struct Case {
    const char* what;
    std::string file;
  };
  std::string flipped = *jpg;
  for (std::size_t i = data + 10; i < data + 40; ++i) flipped[i] = char(0xFF ^ 0x7F);
  // Each file breaks differently: image data removed or halved before an end marker, an RST0
  // marker pushed into the data, or the end cut off.
  const Case cases[] = {
      {"no image data", jpg->substr(0, data) + "\xFF\xD9"},
      {"half the image data", jpg->substr(0, data + (jpg->size() - data) / 2) + "\xFF\xD9"},
      {"a marker inside the data", jpg->substr(0, data + 20) + "\xFF\xD0" + jpg->substr(data + 20)},
      {"a cut file", jpg->substr(0, jpg->size() - 30)},
  };
  for (const auto& c : cases) {
    auto r = decode_image(std::string_view(c.file));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().rfind("JPEG: ", 0), 0u) << c.what << ": " << r.error();
  }
  // A progressive file cut anywhere after its first scan is not a complete picture.
  const std::string prog = make_progressive_jpeg(src);
  ASSERT_TRUE(decode_image(std::string_view(prog)).ok());
  // Each cut is tried bare and with an end marker appended, so a clean ending does not hide the
  // missing scans.
  for (std::size_t cut : {prog.size() / 3, prog.size() / 2, prog.size() - 10}) {
    EXPECT_FALSE(decode_image(std::string_view(prog).substr(0, cut)).ok()) << cut;
    EXPECT_FALSE(decode_image(std::string_view(prog.substr(0, cut) + "\xFF\xD9")).ok()) << cut;
  }
}

TEST(ImageJpeg, ADeclaredSizeTheDataCannotHoldIsRefused) {
  // 16384 × 16384 is within the limits, but a file of a few hundred bytes holds
  // one bit per 8 × 8 block at best.
  for (bool progressive : {false, true}) {
    const Image src = test::solid_image(16, 16, 9, 9, 9);
    // The flat 16 × 16 source keeps the file small; progressive frames use SOF2 (FF C2), baseline
    // ones SOF0.
    std::string big = progressive ? make_progressive_jpeg(src) : *encode_jpeg(src);
    const std::size_t sof = big.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Same offsets as the SOF0 patch above: height at +5, width at +7.
    for (std::size_t i : {sof + 5, sof + 7}) big[i] = char(16384 >> 8), big[i + 1] = char(16384 & 0xFF);
    auto r = decode_image(std::string_view(big));
    ASSERT_FALSE(r.ok()) << progressive;
    EXPECT_NE(r.error().find("cannot be held"), std::string::npos) << r.error();
  }
}

// --- WebP ------------------------------------------------------------------

TEST(ImageWebp, LosslessIsExactAndLossyDecodes) {
  const Image src = test::pattern_image(23, 17);
  auto exact = decode_image(std::string_view(make_webp(src, true)));
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->width, 23u);
  EXPECT_EQ(exact->height, 17u);
  EXPECT_EQ(exact->pixels, src.pixels);

  auto lossy = decode_image(std::string_view(make_webp(test::solid_image(40, 20, 10, 200, 90), false)));
  ASSERT_TRUE(lossy.ok()) << lossy.error();
  expect_near_rgb(*lossy, 10, 200, 90, 4);
}

TEST(ImageWebp, TruncatedOrCorruptFilesFailCleanly) {
  const std::string webp = make_webp(test::pattern_image(64, 64), true);
  for (std::size_t cut : {std::size_t{12}, std::size_t{30}, webp.size() / 2, webp.size() - 1}) {
    auto r = decode_image(std::string_view(webp).substr(0, cut));
    ASSERT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_EQ(r.error().rfind("WebP: ", 0), 0u) << r.error();
  }
  std::string junk = "RIFF\x40\0\0\0WEBPVP8 "s + std::string(60, '\x55');
  EXPECT_FALSE(decode_image(std::string_view(junk)).ok());
}

// An extended header alone names a canvas of any size; a lossy stream of a few
// bytes cannot fill a large one.
TEST(ImageWebp, SizesWithoutTheDataForThemAreRefused) {
  // Builds a WebP holding only a VP8X chunk (a flags byte, three reserved bytes, then width - 1
  // and height - 1 as 24-bit little-endian values) followed by rest; the RIFF size counts
  // everything after itself.
  auto vp8x = [](uint32_t flags, uint32_t w, uint32_t h, const std::string& rest) {
    std::string chunk = "VP8X"s + "\x0A\0\0\0"s;
    std::string body(10, '\0');
    body[0] = char(flags);
    for (int i = 0; i < 3; ++i) body[4 + i] = char((w - 1) >> (8 * i)), body[7 + i] = char((h - 1) >> (8 * i));
    std::string riff = "WEBP" + chunk + body + rest;
    std::string size(4, '\0');
    for (int i = 0; i < 4; ++i) size[i] = char(riff.size() >> (8 * i));
    return "RIFF" + size + riff;
  };
  for (uint32_t flags : {0x00u, 0x02u, 0x10u}) {  // still, animation, alpha
    auto r = decode_image(std::string_view(vp8x(flags, 16000, 16000, "")));
    // With no image chunk behind it, each 16000 × 16000 canvas must be refused with a WebP error.
    ASSERT_FALSE(r.ok()) << flags;
    EXPECT_EQ(r.error().rfind("WebP: ", 0), 0u) << r.error();
  }
  std::string lossy = make_webp(test::solid_image(16, 16, 1, 2, 3), false);
  // The frame header's 14-bit sizes sit after the 3-byte tag and start code.
  const std::size_t vp8 = lossy.find("VP8 ");
  ASSERT_NE(vp8, std::string::npos);
  // Offsets +8 to +10 are the frame tag and +11 to +13 the start code, so the sizes sit at +14 and
  // +16; FF 3F writes 16383 with the top two scale bits clear.
  for (std::size_t at : {vp8 + 14, vp8 + 16}) lossy[at] = char(0xFF), lossy[at + 1] = char(0x3F);
  auto r = decode_image(std::string_view(lossy));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("cannot be held"), std::string::npos) << r.error();
}

TEST(ImageWebp, TheFirstFrameOfAnAnimationIsPlacedOnItsCanvas) {
  // A two-frame animation made with the library's own muxer would need more
  // test code than it is worth; an animation whose first frame fills the canvas
  // and one whose frame sits inside it are built by hand.
  const Image frame = test::pattern_image(6, 4);
  const std::string still = make_webp(frame, true);
  // Skipping 12 bytes (RIFF, size, WEBP) leaves the whole VP8L chunk with its own header.
  const std::string bitstream = still.substr(12);  // "VP8L" chunk
  auto anim = [&](uint32_t cw, uint32_t ch, uint32_t x, uint32_t y) {
    auto le = [](uint32_t v, int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
      return s;
    };
    // Canvas header with flags 0x12, animation and alpha as in the flags tried above; width and
    // height minus one, 24 bits each.
    std::string vp8x = "VP8X"s + le(10, 4) + le(0x12, 4) + le(cw - 1, 3) + le(ch - 1, 3);
    // Background colour 0 and loop count 0.
    std::string animc = "ANIM"s + le(6, 4) + le(0, 4) + le(0, 2);
    // Frame offsets are stored halved, so x and y must be even; then frame size minus one, a
    // duration of 100, a flags byte of 0 and the VP8L chunk.
    std::string anmf_body = le(x / 2, 3) + le(y / 2, 3) + le(frame.width - 1, 3) + le(frame.height - 1, 3) +
                            le(100, 3) + "\x00"s + bitstream;
    std::string anmf = "ANMF"s + le(static_cast<uint32_t>(anmf_body.size()), 4) + anmf_body;
    // Odd-sized chunks get a pad byte that their size field does not count.
    if (anmf_body.size() % 2) anmf += '\0';
    std::string riff = "WEBP" + vp8x + animc + anmf;
    return "RIFF" + le(static_cast<uint32_t>(riff.size()), 4) + riff;
  };
  auto same = decode_image(std::string_view(anim(6, 4, 0, 0)));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same->pixels, frame.pixels);
  auto placed = decode_image(std::string_view(anim(10, 8, 2, 4)));
  ASSERT_TRUE(placed.ok()) << placed.error();
  ASSERT_EQ(placed->width, 10u);
  ASSERT_EQ(placed->height, 8u);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      const uint8_t* p = placed->pixels.data() + (std::size_t{y} * 10 + x) * 4;
      // The 6 × 4 frame at (2, 4) covers x 2 to 7 and y 4 to 7 of the 10 × 8 canvas; every other
      // pixel must be fully transparent.
      const bool inside = x >= 2 && x < 8 && y >= 4;
      if (!inside) {
        EXPECT_EQ(p[3], 0) << x << "," << y;
      } else {
        const uint8_t* q = frame.pixels.data() + (std::size_t{y - 4} * 6 + (x - 2)) * 4;
        // Inside the frame only pixels with some alpha are compared, so the colour of transparent
        // frame pixels is not checked.
        if (q[3] != 0) {
          EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(q, q + 4)) << x << "," << y;
        }
      }
    }
  }
}

// --- files and digests -----------------------------------------------------

TEST(ImageFile, DecodesFromDiskAndReportsMissingFiles) {
  // The process id keeps concurrent runs in separate directories.
  const auto dir = std::filesystem::temp_directory_path() / ("mir-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Image src = test::pattern_image(9, 5);
  auto png = encode_png(src);
  ASSERT_TRUE(png.ok());
  // The name says JPEG; the content decides.
  ASSERT_TRUE(write_file_exclusive(dir / "shot.jpg", *png).ok());
  auto r = decode_image_file(dir / "shot.jpg");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pixels, src.pixels);

  auto missing = decode_image_file(dir / "nothing.png");
  ASSERT_FALSE(missing.ok());
  // A missing file reports the system's text for ENOENT unchanged.
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));

  // Not waited on, not read for ever, not read at all past the limit (a sparse
  // file costs no disk).
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
  { std::ofstream(dir / "huge.png").put('x'); }
  // One byte over kMaxImageFileBytes.
  std::filesystem::resize_file(dir / "huge.png", kMaxImageFileBytes + 1);
  const std::pair<const char*, const char*> refused[] = {
      {"fifo.png", "не звичайний файл: канал (FIFO)"},
      {"zero.png", "не звичайний файл: символьний пристрій"},
      {"huge.png", "файл завеликий: понад "},
  };
  for (const auto& [name, text] : refused) {
    auto r = decode_image_file(dir / name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error().starts_with(text)) << r.error();
  }
  std::filesystem::remove_all(dir);
}

TEST(ImageDigest, Sha256OfWholeBuffers) {
  // The well-known SHA-256 test vectors for the empty string and "abc".
  EXPECT_EQ(sha256_hex(as_bytes(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(as_bytes(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The raw digest matches the hex form at both ends.
  const std::array<uint8_t, 32> d = sha256(as_bytes(std::string_view("abc")));
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
}

}  // namespace
}  // namespace mir

namespace mir {
namespace {

// Damaged files of every format: each decode ends in a picture or an error
// text, never in a crash or a runaway allocation (run under sanitizers too).
TEST(ImageDecode, DamagedFilesNeverCrash) {
  const Image src = test::pattern_image(24, 16, 5);
  // One file from each encoder, lossless and lossy WebP, plus a hand-built bitmap below.
  std::vector<std::string> files = {*encode_png(src), *encode_jpeg(src), make_webp(src, true),
                                    make_webp(src, false)};
  {
    // 54 = 14-byte file header + 40-byte info header; width 24 at 18, height 16 at 22, one plane
    // at 26 and 32 bits at 28. The RGBA bytes go in as they are, so the colours come out swapped,
    // which this test does not look at.
    std::string bmp(54 + src.pixels.size(), '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    auto le32 = [&](std::size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    le32(10, 54), le32(14, 40), le32(18, 24), le32(22, 16);
    bmp[26] = 1, bmp[28] = 32;
    std::memcpy(bmp.data() + 54, src.pixels.data(), src.pixels.size());
    files.push_back(bmp);
  }
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run applies the same damage.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  int decoded = 0, failed = 0;
  for (const std::string& file : files) {
    // Each undamaged file must decode first, so any failure below comes from the damage.
    ASSERT_TRUE(decode_image(std::string_view(file)).ok());
    for (int round = 0; round < 300; ++round) {
      std::string bad = file;
      // One to four bytes are XOR-ed with a non-zero value, so each flip changes its byte; about
      // one round in three also truncates the file, possibly to nothing.
      const int flips = 1 + next() % 4;
      for (int i = 0; i < flips; ++i) bad[next() % bad.size()] ^= static_cast<char>(1 + next() % 255);
      if (next() % 3 == 0) bad.resize(next() % bad.size());
      auto r = decode_image(std::string_view(bad));
      if (r.ok()) {
        ++decoded;
        // A decoded picture must hold exactly as many bytes as its own size says.
        EXPECT_EQ(r->pixels.size(), r->view().byte_size());
      } else {
        ++failed;
        EXPECT_FALSE(r.error().empty());
      }
    }
  }
  // At least one damaged file must fail, so the damage did reach the decoders.
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace mir
