#include "image/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace mir {

namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5,
                   kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kV5HeaderSize = 124;

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One channel of a bit-field layout, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  uint8_t get(uint32_t px, uint8_t absent) const {
    if (mask == 0) return absent;
    const uint32_t v = (px & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

std::optional<Channel> make_channel(uint32_t mask) {
  if (mask == 0) return Channel{};
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  const uint32_t v = mask >> shift;
  if ((v & (v + 1)) != 0) return std::nullopt;  // holes in the mask
  return Channel{mask, shift, static_cast<unsigned>(std::popcount(v))};
}

Error bmp_error(std::string_view what) { return err(fmt::format("BMP: {}", what)); }

// `dib` starts at the info header inside `all`. `pixel_offset` is the file
// header's offset into `all`, or none for a bare DIB. `header` replaces the
// first bytes of the info header when given (a patched copy).
Result<Image> decode_dib_in(std::span<const uint8_t> all, std::size_t dib, std::optional<uint64_t> pixel_offset,
                            const uint8_t* header = nullptr) {
  const std::size_t avail = all.size() - dib;
  if (avail < 4) return bmp_error("file is truncated");
  const uint8_t* h = header ? header : all.data() + dib;
  const uint32_t hs = rd32(h);
  const bool core = hs == 12;
  if (!core && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) {
    return bmp_error(fmt::format("unsupported header of {} bytes", hs));
  }
  if (avail < hs) return bmp_error("file is truncated");

  int64_t width, height;
  unsigned bpp;
  uint32_t compression = kBiRgb, colors_used = 0;
  if (core) {
    width = rd16(h + 4);
    height = rd16(h + 6);
    bpp = rd16(h + 10);
  } else {
    width = static_cast<int32_t>(rd32(h + 4));
    height = static_cast<int32_t>(rd32(h + 8));
    bpp = rd16(h + 14);
    compression = rd32(h + 16);
    colors_used = rd32(h + 32);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return bmp_error(fmt::format("invalid size {} × {}", width, height));
  if (Status s = check_image_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height)); !s) {
    return std::move(s).take_error();
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return bmp_error(fmt::format("unsupported bit depth {}", bpp));
  }
  switch (compression) {
    case kBiRgb: break;
    case kBiBitfields:
    case kBiAlphaBitfields:
      if (bpp != 16 && bpp != 32) return bmp_error(fmt::format("bit fields with bit depth {}", bpp));
      break;
    case kBiRle8:
    case kBiRle4: return bmp_error("run-length compressed bitmaps are not supported");
    case kBiJpeg:
    case kBiPng: return bmp_error("bitmaps holding JPEG or PNG data are not supported");
    default: return bmp_error(fmt::format("unknown compression {}", compression));
  }

  uint64_t pos = dib + hs;
  Channel r, g, b, a;
  bool masked = false;
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    uint32_t m[4] = {0, 0, 0, 0};
    if (hs == 40) {
      const unsigned n = compression == kBiAlphaBitfields ? 4 : 3;
      if (all.size() - pos < n * 4) return bmp_error("file is truncated");
      for (unsigned i = 0; i < n; ++i) m[i] = rd32(all.data() + pos + 4 * i);
      pos += n * 4;
    } else {
      for (unsigned i = 0; i < 3; ++i) m[i] = rd32(h + 40 + 4 * i);
      if (hs >= 56) m[3] = rd32(h + 52);
    }
    auto cr = make_channel(m[0]), cg = make_channel(m[1]), cb = make_channel(m[2]), ca = make_channel(m[3]);
    if (!cr || !cg || !cb || !ca) return bmp_error("invalid bit masks");
    r = *cr, g = *cg, b = *cb, a = *ca;
    masked = true;
  } else if (bpp == 16) {
    r = *make_channel(0x7C00), g = *make_channel(0x03E0), b = *make_channel(0x001F);
    masked = true;
  }

  // Colour table: present for palette depths, and as an optional hint for the
  // others when colors_used is set; it must be skipped either way.
  const unsigned entry = core ? 3 : 4;
  uint64_t table = colors_used;
  if (table == 0 && bpp <= 8) table = uint64_t{1} << bpp;
  // In a file the pixel offset bounds the table: writers often store fewer
  // entries than the bit depth allows and say so only through the offset.
  if (pixel_offset && *pixel_offset >= pos) table = std::min<uint64_t>(table, (*pixel_offset - pos) / entry);
  if (table * entry > all.size() - pos) return bmp_error("file is truncated");
  std::array<std::array<uint8_t, 4>, 256> palette{};
  const uint64_t usable = bpp <= 8 ? std::min<uint64_t>(table, uint64_t{1} << bpp) : 0;
  for (uint64_t i = 0; i < usable; ++i) {
    const uint8_t* e = all.data() + pos + i * entry;
    palette[i] = {e[2], e[1], e[0], 255};
  }
  for (uint64_t i = usable; i < 256; ++i) palette[i] = {0, 0, 0, 255};  // out-of-table indices read as black
  pos += table * entry;

  if (pixel_offset) {
    if (*pixel_offset < dib + hs || *pixel_offset > all.size()) return bmp_error("invalid pixel data offset");
    pos = *pixel_offset;
  }
  const uint64_t w = static_cast<uint64_t>(width), hgt = static_cast<uint64_t>(height);
  const uint64_t stride = (w * bpp + 31) / 32 * 4;
  // The last row's padding is not required: some writers leave it out.
  const uint64_t need = stride * (hgt - 1) + (w * bpp + 7) / 8;
  if (need > all.size() - pos) return bmp_error("file is truncated");

  Image img;
  try {
    img.pixels.resize(w * hgt * 4);
  } catch (const std::bad_alloc&) {
    return bmp_error("out of memory");
  }
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(hgt);
  const uint8_t* src_base = all.data() + pos;
  for (uint64_t y = 0; y < hgt; ++y) {
    const uint8_t* s = src_base + (top_down ? y : hgt - 1 - y) * stride;
    uint8_t* d = img.pixels.data() + y * w * 4;
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / bpp, low = (1u << bpp) - 1;
        for (uint64_t x = 0; x < w; ++x, d += 4) {
          const unsigned byte = s[x / per_byte];
          const unsigned shift = 8 - bpp * (1 + static_cast<unsigned>(x % per_byte));
          std::memcpy(d, palette[(byte >> shift) & low].data(), 4);
        }
        break;
      }
      case 16:
        for (uint64_t x = 0; x < w; ++x, d += 4, s += 2) {
          const uint32_t px = rd16(s);
          d[0] = r.get(px, 0), d[1] = g.get(px, 0), d[2] = b.get(px, 0), d[3] = a.get(px, 255);
        }
        break;
      case 24:
        for (uint64_t x = 0; x < w; ++x, d += 4, s += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        break;
      case 32:
        if (!masked) {
          for (uint64_t x = 0; x < w; ++x, d += 4, s += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        } else {
          for (uint64_t x = 0; x < w; ++x, d += 4, s += 4) {
            const uint32_t px = rd32(s);
            d[0] = r.get(px, 0), d[1] = g.get(px, 0), d[2] = b.get(px, 0), d[3] = a.get(px, 255);
          }
        }
        break;
    }
  }
  return img;
}

}  // namespace

Result<Image> decode_bmp(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFileHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') return bmp_error("not a bitmap file");
  const uint32_t off = rd32(bytes.data() + 10);
  // A zero offset is read as "pixels right after the tables".
  return decode_dib_in(bytes, kFileHeaderSize, off == 0 ? std::nullopt : std::optional<uint64_t>(off));
}

Result<Image> decode_dib(std::span<const uint8_t> bytes) { return decode_dib_in(bytes, 0, std::nullopt); }

namespace {

// Browsers and others put straight alpha into 32-bit uncompressed bitmaps and
// say so only through the alpha mask; as written, the alpha would be ignored.
// Only headers that hold an alpha mask at all (V3 and later) are patched.
// `h` holds the first min(header size, 124) bytes of the info header.
void patch_clipboard_alpha(uint8_t* h, std::size_t have) {
  if (have < 56 || rd32(h) < 56) return;
  if (rd16(h + 14) == 32 && rd32(h + 16) == kBiRgb && rd32(h + 52) == 0xFF000000u) {
    wr32(h + 16, kBiBitfields);
    if (rd32(h + 40) == 0 && rd32(h + 44) == 0 && rd32(h + 48) == 0) {
      wr32(h + 40, 0x00FF0000u);
      wr32(h + 44, 0x0000FF00u);
      wr32(h + 48, 0x000000FFu);
    }
  }
}

}  // namespace

Result<Image> decode_clipboard_dibv5(std::span<const uint8_t> bytes) {
  if (bytes.size() < kV5HeaderSize) return bmp_error("bitmap is shorter than its 124-byte header");
  std::array<uint8_t, kV5HeaderSize> h;
  std::memcpy(h.data(), bytes.data(), h.size());
  patch_clipboard_alpha(h.data(), h.size());
  return decode_dib_in(bytes, 0, std::nullopt, h.data());
}

Result<Image> decode_clipboard_bitmap(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return decode_clipboard_dibv5(bytes);
  if (bytes.size() < kFileHeaderSize + 4) return bmp_error("file is truncated");
  std::array<uint8_t, kV5HeaderSize> h{};
  const std::size_t have = std::min<std::size_t>(
      {bytes.size() - kFileHeaderSize, kV5HeaderSize, std::size_t{rd32(bytes.data() + kFileHeaderSize)}});
  std::memcpy(h.data(), bytes.data() + kFileHeaderSize, have);
  patch_clipboard_alpha(h.data(), have);
  const uint32_t off = rd32(bytes.data() + 10);
  return decode_dib_in(bytes, kFileHeaderSize, off == 0 ? std::nullopt : std::optional<uint64_t>(off),
                       h.data());
}

Result<std::string> encode_bmp_v5(ImageView picture) {
  if (!picture.valid()) return bmp_error("cannot encode an image without pixels");
  const uint64_t pixel_bytes = picture.byte_size();
  const uint64_t total = kFileHeaderSize + kV5HeaderSize + pixel_bytes;
  if (total > 0xFFFFFFFFu || picture.width > 0x7FFFFFFFu || picture.height > 0x7FFFFFFFu) {
    return bmp_error("picture too large for a bitmap");
  }
  std::string out;
  try {
    out.assign(total, '\0');
  } catch (const std::bad_alloc&) {
    return bmp_error("out of memory");
  }
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  auto wr16 = [](uint8_t* at, uint16_t v) { at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8); };
  p[0] = 'B', p[1] = 'M';
  wr32(p + 2, static_cast<uint32_t>(total));
  wr32(p + 10, kFileHeaderSize + kV5HeaderSize);
  uint8_t* h = p + kFileHeaderSize;
  wr32(h, kV5HeaderSize);
  wr32(h + 4, picture.width);
  wr32(h + 8, picture.height);  // positive: rows bottom-up
  wr16(h + 12, 1);
  wr16(h + 14, 32);
  wr32(h + 16, kBiBitfields);
  wr32(h + 20, static_cast<uint32_t>(pixel_bytes));
  wr32(h + 40, 0x00FF0000u);
  wr32(h + 44, 0x0000FF00u);
  wr32(h + 48, 0x000000FFu);
  wr32(h + 52, 0xFF000000u);
  wr32(h + 56, 0x73524742u);  // LCS_sRGB
  wr32(h + 108, 4);           // LCS_GM_IMAGES
  const std::size_t row = std::size_t{picture.width} * 4;
  uint8_t* d = h + kV5HeaderSize;
  for (uint32_t y = picture.height; y-- > 0; d += row) {
    const uint8_t* s = picture.pixels.data() + y * row;
    for (std::size_t x = 0; x < row; x += 4) d[x] = s[x + 2], d[x + 1] = s[x + 1], d[x + 2] = s[x], d[x + 3] = s[x + 3];
  }
  return out;
}

}  // namespace mir
