// The banded PNG writer: pixels come back exactly through our decoder and
// through libpng's plain reader whatever the cut into bands and threads, the
// stream is one valid zlib stream, the filters are libpng's, and failures come
// back as errors.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/decode.h"
#include "image/encode.h"
#include "image/png_bands.h"
#include "helpers.h"

namespace mir {
namespace {

using F = PngSettings::Filters;
using S = PngSettings::Strategy;

struct Chunk {
  std::string type;
  std::string data;
  uint32_t crc;
};

uint32_t be32(const std::string& s, std::size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::vector<Chunk> chunks(const std::string& png) {
  std::vector<Chunk> out;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = be32(png, at);
    out.push_back({png.substr(at + 4, 4), png.substr(at + 8, len), be32(png, at + 8 + len)});
    at += 12 + len;
  }
  return out;
}

std::string idat_stream(const std::string& png) {
  std::string z;
  for (const Chunk& c : chunks(png))
    if (c.type == "IDAT") z += c.data;
  return z;
}

// The filtered rows, inflated with zlib's own checks (the Adler-32 included).
std::string inflate_all(const std::string& z) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  std::string out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  char buf[65536];
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << (s.msg ? s.msg : "");
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&s);
  return out;
}

struct ReadCtx {
  const std::string* in;
  std::size_t at = 8;
};

// libpng's reader without transforms: what any plain decoder sees.
Image read_plain(const std::string& png) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  Image img;
  ReadCtx ctx{&png};
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    ADD_FAILURE() << "libpng refused the file";
    return {};
  }
  png_set_read_fn(p, &ctx, [](png_structp r, png_bytep out, size_t n) {
    auto* c = static_cast<ReadCtx*>(png_get_io_ptr(r));
    if (c->in->size() - c->at < n) png_error(r, "truncated");
    std::memcpy(out, c->in->data() + c->at, n);
    c->at += n;
  });
  png_set_sig_bytes(p, 8);
  png_read_info(p, info);
  EXPECT_EQ(png_get_color_type(p, info), PNG_COLOR_TYPE_RGBA);
  EXPECT_EQ(png_get_bit_depth(p, info), 8);
  EXPECT_EQ(png_get_interlace_type(p, info), PNG_INTERLACE_NONE);
  img.width = png_get_image_width(p, info);
  img.height = png_get_image_height(p, info);
  img.pixels.resize(std::size_t{img.width} * img.height * 4);
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + std::size_t{y} * img.width * 4;
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return img;
}

// Flat areas with a few edges, like an interface.
Image flat_image(uint32_t w, uint32_t h) {
  Image img = test::solid_image(w, h, 240, 241, 245);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if ((x / 9 + y / 5) % 4 == 0) std::memcpy(img.pixels.data() + (std::size_t{y} * w + x) * 4, "\x20\x40\x80\xff", 4);
  return img;
}

// Everything a reader may check, and the pixels through both decoders.
void expect_sound_png(const std::string& png, const Image& src, const std::string& what) {
  SCOPED_TRACE(what);
  const auto cs = chunks(png);
  ASSERT_GE(cs.size(), 3u);
  EXPECT_EQ(cs.front().type, "IHDR");
  EXPECT_EQ(cs.back().type, "IEND");
  for (std::size_t i = 1; i + 1 < cs.size(); ++i) {
    EXPECT_EQ(cs[i].type, "IDAT");
    EXPECT_LE(cs[i].data.size(), 256u * 1024);
    EXPECT_FALSE(cs[i].data.empty());
  }
  for (const Chunk& c : cs) {
    const std::string body = c.type + c.data;
    EXPECT_EQ(c.crc, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))) << c.type;
  }
  const std::string rows = inflate_all(idat_stream(png));
  EXPECT_EQ(rows.size(), std::size_t{src.height} * (std::size_t{src.width} * 4 + 1));

  auto ours = decode_png(test::as_bytes(png));
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(ours->width, src.width);
  EXPECT_EQ(ours->height, src.height);
  EXPECT_TRUE(ours->pixels == src.pixels);
  const Image plain = read_plain(png);
  EXPECT_EQ(plain.width, src.width);
  EXPECT_EQ(plain.height, src.height);
  EXPECT_TRUE(plain.pixels == src.pixels);
}

TEST(PngBands, PixelsRoundTripForEverySizeAndCut) {
  // band_bytes of 0 means one row a band; 700 bytes make bands of 3 rows of
  // width 50 (201 filtered bytes a row), so the heights sit at band edges.
  struct Case {
    uint32_t w, h;
    std::size_t band_bytes;
    unsigned threads;
  } cases[] = {
      {1, 1, kPngBandBytes, 0},  {1, 300, kPngBandBytes, 0}, {300, 1, kPngBandBytes, 0},
      {1, 300, 0, 4},            {37, 23, 0, 3},             {37, 23, 100, 8},
      {50, 2, 700, 4},           {50, 3, 700, 4},            {50, 4, 700, 4},
      {50, 6, 700, 2},           {50, 7, 700, 2},            {50, 300, 700, 8},
      {257, 411, 40000, 8},      {257, 411, 40000, 1},
      {700, 1000, kPngBandBytes, 0},  // several bands of the real size
  };
  for (const Case& c : cases) {
    for (int content = 0; content < 2; ++content) {
      const Image src = content ? test::pattern_image(c.w, c.h, c.w * 7 + c.h) : flat_image(c.w, c.h);
      auto png = encode_png_bands(src, kShotPng, {c.band_bytes, c.threads});
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " bands of " +
                               std::to_string(png_band_rows(c.w, c.band_bytes)) + " rows, " +
                               (content ? "noisy" : "flat");
      ASSERT_TRUE(png.ok()) << what << ": " << png.error();
      expect_sound_png(*png, src, what);
    }
  }
}

TEST(PngBands, EverySettingRoundTrips) {
  const Image src = test::pattern_image(61, 97, 3);
  const PngSettings settings[] = {
      kShotPng,          kLibpngDefaults,         {0, F::Adaptive, S::Default}, {1, F::None, S::Default},
      {9, F::Up, S::Rle}, {3, F::None, S::Filtered}, {9, F::Adaptive, S::Rle},    {6, F::Up, S::Default},
  };
  for (const PngSettings& s : settings) {
    auto png = encode_png_bands(src, s, {1000, 4});
    const std::string what = "level " + std::to_string(s.level) + " filters " +
                             std::to_string(static_cast<int>(s.filters)) + " strategy " +
                             std::to_string(static_cast<int>(s.strategy));
    ASSERT_TRUE(png.ok()) << what << ": " << png.error();
    expect_sound_png(*png, src, what);
    // The zlib header carries the level hint zlib itself would write.
    std::string one(compressBound(10), '\0');
    uLongf n = one.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(one.data()), &n, reinterpret_cast<const Bytef*>("0123456789"), 10,
                        s.level),
              Z_OK);
    const std::string z = idat_stream(*png);
    if (s.strategy != S::Rle) {
      EXPECT_EQ(z.substr(0, 2), one.substr(0, 2)) << what;
    }
  }
}

TEST(PngBands, FiltersAreLibpngsChoice) {
  // The same filter type and bytes on every row as libpng writes, so files
  // compress as they did; only the cut of the deflate stream differs.
  const Image src = test::pattern_image(83, 140, 9);
  Image mixed = flat_image(83, 140);
  for (std::size_t i = 0; i < mixed.pixels.size() / 2; ++i) mixed.pixels[i] = src.pixels[i];
  for (const Image* img : {&src, static_cast<const Image*>(&mixed)}) {
    for (F f : {F::Adaptive, F::None, F::Up}) {
      const PngSettings s{5, f, S::Default};
      auto ours = encode_png_bands(*img, s, {5000, 4});
      auto theirs = encode_png_one_stream(*img, s);
      ASSERT_TRUE(ours.ok() && theirs.ok());
      EXPECT_TRUE(inflate_all(idat_stream(*ours)) == inflate_all(idat_stream(*theirs)))
          << "filters " << static_cast<int>(f);
    }
  }
}

TEST(PngBands, SameBytesWhateverTheThreads) {
  const Image src = test::pattern_image(120, 200, 4);
  auto one = encode_png_bands(src, kShotPng, {4000, 1});
  ASSERT_TRUE(one.ok());
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    auto many = encode_png_bands(src, kShotPng, {4000, threads});
    ASSERT_TRUE(many.ok());
    EXPECT_TRUE(*many == *one) << threads << " threads";
  }
}

// Written as it is made: the same bytes as the file in memory, in pieces of at
// most one IDAT chunk after the head; a write that fails ends the encoding with
// its text, and nothing is written after it.
TEST(PngBands, TheFileGoesOutPieceByPieceAndAFailedWriteEndsIt) {
  const Image src = test::pattern_image(300, 2000, 5);  // 2.4 MB of noise: several chunks
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto whole = encode_png_bands(src, kShotPng, {20000, threads});
    ASSERT_TRUE(whole.ok());
    std::vector<std::string> pieces;
    Status st = encode_png_bands(src, kShotPng, [&](std::string_view p) -> Status {
      pieces.emplace_back(p);
      return {};
    }, {20000, threads});
    ASSERT_TRUE(st.ok()) << st.error();
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_TRUE(joined == *whole);
    ASSERT_GT(pieces.size(), 4u);
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].substr(4, 4), "IDAT") << i;
      EXPECT_LE(pieces[i].size(), 12u + 256 * 1024) << i;
    }

    int calls = 0;
    st = encode_png_bands(src, kShotPng, [&](std::string_view) -> Status {
      return ++calls == 3 ? err("No space left on device") : Status{};
    }, {20000, threads});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "No space left on device");
    EXPECT_EQ(calls, 3);
  }
}

TEST(PngBands, EachBandIsPrimedWithTheDataBeforeIt) {
  // A noisy tile of 16 rows repeated down the picture, one tile a band: with
  // the previous band as dictionary every band after the first is a few
  // back-references; unprimed, each would cost as much as the first.
  const uint32_t w = 100, tile = 16, tiles = 20;
  const Image noise = test::pattern_image(w, tile, 77);
  Image src(w, tile * tiles, {});
  for (uint32_t t = 0; t < tiles; ++t) src.pixels.insert(src.pixels.end(), noise.pixels.begin(), noise.pixels.end());
  const std::size_t band_bytes = tile * (w * 4 + 1);
  auto one_tile = encode_png_bands(noise, kShotPng, {band_bytes, 4});
  auto all = encode_png_bands(src, kShotPng, {band_bytes, 4});
  ASSERT_TRUE(one_tile.ok() && all.ok());
  expect_sound_png(*all, src, "repeated tiles");
  EXPECT_LT(all->size(), 2 * one_tile->size()) << one_tile->size();
}

TEST(PngBands, ZlibFailuresComeBackAsErrors) {
  // A level zlib refuses fails in every band, on every thread.
  const Image src = test::pattern_image(40, 90);
  for (unsigned threads : {1u, 8u}) {
    auto png = encode_png_bands(src, {10, F::Adaptive, S::Default}, {500, threads});
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().rfind("PNG: zlib", 0), 0u) << png.error();
  }
  EXPECT_FALSE(encode_png(src, {-7, F::Up, S::Default}).ok());
  std::vector<uint8_t> short_px(40 * 90 * 4 - 1);
  EXPECT_FALSE(encode_png_bands(ImageView{40, 90, short_px}, kShotPng).ok());
  EXPECT_FALSE(encode_png_bands(ImageView{0, 90, short_px}, kShotPng).ok());
}

}  // namespace
}  // namespace mir
