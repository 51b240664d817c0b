#include "image/decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "common/files.h"
#include "image/bmp.h"
#include "util/huge_pages.h"

namespace mir {

namespace {

// Memory follows the data: a declared size that the input is too short to hold
// even at the format's best compression is refused before anything is
// allocated, rows are appended as they are decoded where the format allows it,
// and libjpeg's own working memory is capped by the input's length. So a small
// file costs at most a small multiple of the largest picture it can carry.

// A buffer for `rows` rows of `row_bytes` that grows as rows arrive, never
// beyond the whole picture. It starts at what the input is likely to hold, at
// most `likely_ratio` times its length: every doubling copies all rows so far,
// which cost a 1920 × 1080 PNG twice its decoding time. Reserving is address
// space only: pages are taken as rows arrive, so memory still follows the data.
class GrowingRows {
 public:
  // Screenshots compress about 10 to 100 times.
  static constexpr std::size_t kLikelyRatio = 256;

  GrowingRows(std::vector<uint8_t>& out, std::size_t row_bytes, std::size_t rows, std::size_t input_bytes,
              std::size_t likely_ratio = kLikelyRatio)
      : out_(out), row_bytes_(row_bytes), full_(row_bytes * rows) {
    reserve(std::min(full_, std::max(row_bytes_, input_bytes * likely_ratio)));
  }
  // Room for one more row; may throw std::bad_alloc.
  uint8_t* next_row() {
    const std::size_t at = out_.size();
    if (at + row_bytes_ > out_.capacity()) reserve(std::min(full_, std::max(at + row_bytes_, 2 * out_.capacity())));
    out_.resize(at + row_bytes_);
    return out_.data() + at;
  }

 private:
  void reserve(std::size_t bytes) {
    out_.reserve(bytes);
    prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
  }

  std::vector<uint8_t>& out_;
  std::size_t row_bytes_, full_;
};

// libpng and libjpeg report errors by longjmp. Each codec below keeps the setjmp
// in a function whose own locals are trivial; everything that owns memory lives
// in a context object of the caller, so the jump skips no destructor and the
// caller's guards free the codec state on every path.

// ---- PNG ------------------------------------------------------------------

// Deflate stores at most 1032 bytes of output in one byte of input (runs of
// 258 bytes coded in two bits).
constexpr uint64_t kDeflateMaxRatio = 1032;

struct PngReadCtx {
  std::span<const uint8_t> in;
  std::size_t pos = 0;
  char message[200] = {};
  std::string error;
  Image image;
  std::vector<png_bytep> rows;
};

[[noreturn]] void png_on_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngReadCtx*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* ctx = static_cast<PngReadCtx*>(png_get_io_ptr(png));
  if (ctx->in.size() - ctx->pos < n) png_error(png, "file is truncated");
  std::memcpy(out, ctx->in.data() + ctx->pos, n);
  ctx->pos += n;
}

struct PngReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// False with ctx.message or ctx.error set. May throw std::bad_alloc outside libpng.
bool png_read_into(png_structp png, png_infop info, PngReadCtx& ctx) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &ctx, png_read_bytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (Status s = check_image_size(w, h); !s) {
    ctx.error = s.error();
    return false;
  }
  // Every row of the image data is a filter byte and the packed samples.
  const uint64_t raw_row =
      (uint64_t{w} * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 + 1;
  if (raw_row * h > kDeflateMaxRatio * ctx.in.size()) {
    ctx.error = fmt::format("PNG: {} × {} pixels cannot be held in {} bytes", w, h, ctx.in.size());
    return false;
  }
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{w} * 4) {
    ctx.error = "PNG: unexpected row layout after conversion to RGBA";
    return false;
  }
  ctx.image.width = w;
  ctx.image.height = h;
  if (passes == 1) {
    // The size was checked against what the input can hold at deflate's best:
    // the whole picture is reserved at once, and no row is ever copied again.
    GrowingRows rows(ctx.image.pixels, std::size_t{w} * 4, h, ctx.in.size(), kDeflateMaxRatio);
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rows.next_row(), nullptr);
  } else {
    // Interlaced rows are filled in over several passes: the whole picture at once.
    ctx.image.pixels.resize(std::size_t{w} * h * 4);
    ctx.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) ctx.rows[y] = ctx.image.pixels.data() + std::size_t{y} * w * 4;
    png_read_image(png, ctx.rows.data());
  }
  // The trailing chunks are not read: a file cut after its last image row still
  // has every pixel.
  return true;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Huffman coding spends at least one bit on every 8 × 8 block of the component
// that covers the whole picture (its DC value), so a file of n bytes holds at
// most 512·n pixels. Arithmetic coding has no such floor.
constexpr uint64_t kJpegMaxPixelsPerByte = 512;
// A progressive file keeps 128 bytes of coefficients per block until its last
// scan; with one bit per block that is at most 1024 bytes per input byte. The
// rest of libjpeg's working memory is small.
constexpr long kJpegMemoryPerByte = 1024;
constexpr long kJpegMemoryFloor = 32L << 20;

// libjpeg only warns about damaged or missing data and fills the gap with grey:
// a file cut short or with corrupt data is a decode error here. Stray bytes
// between segments, an unknown JFIF revision and the like are common in real
// files and leave the pixels intact.
void jpeg_on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL: {
      auto* e = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
      if (cinfo->err->msg_code == JWRN_JPEG_EOF) std::snprintf(e->message, sizeof e->message, "file is truncated");
      else (*cinfo->err->format_message)(cinfo, e->message);
      std::longjmp(e->jump, 1);
    }
    default: return;
  }
}

struct JpegReadCtx {
  jpeg_decompress_struct cinfo{};
  JpegErrorMgr err{};
  bool created = false;
  std::string error;
  Image image;
  ~JpegReadCtx() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool jpeg_read_into(JpegReadCtx& ctx, std::span<const uint8_t> bytes) {
  j_decompress_ptr cinfo = &ctx.cinfo;
  cinfo->err = jpeg_std_error(&ctx.err.pub);
  ctx.err.pub.error_exit = jpeg_on_error;
  ctx.err.pub.emit_message = jpeg_on_message;
  if (setjmp(ctx.err.jump)) return false;
  jpeg_create_decompress(cinfo);
  ctx.created = true;
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  if (Status s = check_image_size(cinfo->image_width, cinfo->image_height); !s) {
    ctx.error = s.error();
    return false;
  }
  if (!cinfo->arith_code &&
      uint64_t{cinfo->image_width} * cinfo->image_height > kJpegMaxPixelsPerByte * bytes.size()) {
    ctx.error = fmt::format("JPEG: {} × {} pixels cannot be held in {} bytes", cinfo->image_width,
                            cinfo->image_height, bytes.size());
    return false;
  }
  cinfo->mem->max_memory_to_use =
      kJpegMemoryFloor + kJpegMemoryPerByte * static_cast<long>(std::min<std::size_t>(bytes.size(), 1u << 30));
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  const uint32_t w = cinfo->output_width;
  const uint32_t h = cinfo->output_height;
  if (w != cinfo->image_width || h != cinfo->image_height || cinfo->output_components != 4) {
    ctx.error = "JPEG: unexpected output layout";
    return false;
  }
  ctx.image.width = w;
  ctx.image.height = h;
  GrowingRows rows(ctx.image.pixels, std::size_t{w} * 4, h, bytes.size());
  while (cinfo->output_scanline < h) {
    JSAMPROW row = rows.next_row();
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      ctx.error = "JPEG: decoder stopped before the last row";
      return false;
    }
  }
  if (cmyk) {
    // Adobe writes CMYK inverted (0 = full ink); plain CMYK is not.
    const bool inverted = cinfo->saw_Adobe_marker;
    uint8_t* p = ctx.image.pixels.data();
    for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i, p += 4) {
      unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      p[0] = static_cast<uint8_t>((c * k + 127) / 255);
      p[1] = static_cast<uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<uint8_t>((y * k + 127) / 255);
      p[3] = 255;
    }
  }
  return true;
}

// ---- WebP -----------------------------------------------------------------

const char* webp_status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "file is truncated";
  }
  return "unknown error";
}

// A lossy frame spends close to four bits on every 16 × 16 macroblock even when
// it says nothing (its prediction modes have fixed odds): at most about 600
// pixels per byte; 1024 leaves room. Lossless data has no such floor.
constexpr uint64_t kWebpLossyMaxPixelsPerByte = 1024;

struct DecBufferGuard {
  WebPDecBuffer* buf;
  ~DecBufferGuard() { WebPFreeDecBuffer(buf); }
};

// One still bitstream (VP8 or VP8L, with its ALPH chunk). libwebp allocates the
// output only after it has read the headers and, for lossless data, the code
// tables, so a file that stops after its size fields costs nothing. The rows
// are then copied into the picture.
Result<Image> decode_webp_still(std::span<const uint8_t> bytes) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return err("WebP: decoder version mismatch");
  if (VP8StatusCode s = WebPGetFeatures(bytes.data(), bytes.size(), &config.input); s != VP8_STATUS_OK)
    return err(fmt::format("WebP: {}", webp_status_text(s)));
  const uint32_t w = static_cast<uint32_t>(config.input.width), h = static_cast<uint32_t>(config.input.height);
  if (Status s = check_image_size(w, h); !s) return std::move(s).take_error();
  if (config.input.format == 1 && uint64_t{w} * h > kWebpLossyMaxPixelsPerByte * bytes.size())
    return err(fmt::format("WebP: {} × {} pixels cannot be held in {} bytes", w, h, bytes.size()));
  config.output.colorspace = MODE_RGBA;
  config.options.use_threads = 0;
  DecBufferGuard guard{&config.output};
  if (VP8StatusCode s = WebPDecode(bytes.data(), bytes.size(), &config); s != VP8_STATUS_OK)
    return err(fmt::format("WebP: {}", webp_status_text(s)));
  const WebPRGBABuffer& out = config.output.u.RGBA;
  Image img(w, h, {});
  img.pixels.resize(std::size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(img.pixels.data() + std::size_t{y} * w * 4, out.rgba + std::size_t{y} * out.stride,
                std::size_t{w} * 4);
  return img;
}

struct DemuxGuard {
  WebPDemuxer* demux = nullptr;
  ~DemuxGuard() { WebPDemuxDelete(demux); }
};
struct IteratorGuard {
  WebPIterator* it;
  ~IteratorGuard() { WebPDemuxReleaseIterator(it); }
};

// The first frame of an animation, placed on the transparent canvas as the
// animation shows it before the second frame. The canvas is made only once the
// frame has decoded.
Result<Image> decode_webp_first_frame(std::span<const uint8_t> bytes) {
  WebPData data{bytes.data(), bytes.size()};
  DemuxGuard d{WebPDemux(&data)};
  if (!d.demux) return err("WebP: corrupt animation");
  const uint32_t cw = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_WIDTH);
  const uint32_t ch = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_HEIGHT);
  if (Status s = check_image_size(cw, ch); !s) return std::move(s).take_error();
  WebPIterator it;
  if (!WebPDemuxGetFrame(d.demux, 1, &it)) return err("WebP: corrupt or truncated animation");
  IteratorGuard ig{&it};
  auto frame = decode_webp_still({it.fragment.bytes, it.fragment.size});
  if (!frame) return std::move(frame).take_error();
  if (frame->width != static_cast<uint32_t>(it.width) || frame->height != static_cast<uint32_t>(it.height) ||
      uint64_t{static_cast<uint32_t>(it.x_offset)} + frame->width > cw ||
      uint64_t{static_cast<uint32_t>(it.y_offset)} + frame->height > ch)
    return err("WebP: corrupt animation");
  if (frame->width == cw && frame->height == ch) return frame;
  Image canvas(cw, ch, {});
  canvas.pixels.assign(std::size_t{cw} * ch * 4, 0);
  for (uint32_t y = 0; y < frame->height; ++y) {
    const uint8_t* src = frame->pixels.data() + std::size_t{y} * frame->width * 4;
    uint8_t* dst = canvas.pixels.data() + (std::size_t{y} + static_cast<uint32_t>(it.y_offset)) * cw * 4 +
                   std::size_t{static_cast<uint32_t>(it.x_offset)} * 4;
    std::memcpy(dst, src, std::size_t{frame->width} * 4);
  }
  return canvas;
}

}  // namespace

ImageFormat sniff_image_format(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return ImageFormat::Bmp;
  return ImageFormat::Unknown;
}

Result<Image> decode_png(std::span<const uint8_t> bytes) {
  try {
    PngReadCtx ctx;
    ctx.in = bytes;
    PngReadGuard g;
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, png_on_error, png_on_warning);
    if (!g.png) return err("PNG: out of memory");
    g.info = png_create_info_struct(g.png);
    if (!g.info) return err("PNG: out of memory");
    if (!png_read_into(g.png, g.info, ctx)) {
      if (!ctx.error.empty()) return err(std::move(ctx.error));
      return err(fmt::format("PNG: {}", ctx.message));
    }
    return std::move(ctx.image);
  } catch (const std::bad_alloc&) {
    return err("PNG: out of memory");
  }
}

Result<Image> decode_jpeg(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return err("JPEG: empty file");
  try {
    JpegReadCtx ctx;
    if (!jpeg_read_into(ctx, bytes)) {
      if (!ctx.error.empty()) return err(std::move(ctx.error));
      return err(fmt::format("JPEG: {}", ctx.err.message));
    }
    return std::move(ctx.image);
  } catch (const std::bad_alloc&) {
    return err("JPEG: out of memory");
  }
}

Result<Image> decode_webp(std::span<const uint8_t> bytes) {
  try {
    WebPBitstreamFeatures f;
    if (VP8StatusCode s = WebPGetFeatures(bytes.data(), bytes.size(), &f); s != VP8_STATUS_OK) {
      return err(fmt::format("WebP: {}", webp_status_text(s)));
    }
    if (Status s = check_image_size(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height)); !s) {
      return std::move(s).take_error();
    }
    if (f.has_animation) return decode_webp_first_frame(bytes);
    return decode_webp_still(bytes);
  } catch (const std::bad_alloc&) {
    return err("WebP: out of memory");
  }
}

Result<Image> decode_image(std::span<const uint8_t> bytes) {
  switch (sniff_image_format(bytes)) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Webp: return decode_webp(bytes);
    case ImageFormat::Bmp: return decode_bmp(bytes);
    case ImageFormat::Unknown: break;
  }
  return err("unknown image format (not PNG, JPEG, WebP or BMP)");
}

Result<Image> decode_image(std::string_view bytes) {
  return decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<Image> decode_image_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file(path, kMaxImageFileBytes, Links::Follow);
  if (!bytes) return std::move(bytes).take_error();
  return decode_image(std::string_view(*bytes));
}

}  // namespace mir
