#include "image/decode.h"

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

namespace mir {

namespace {

// libpng and libjpeg report errors by longjmp. Each codec below keeps the setjmp
// in a function whose own locals are trivial; everything that owns memory lives
// in a context object of the caller, so the jump skips no destructor and the
// caller's guards free the codec state on every path.

// ---- PNG ------------------------------------------------------------------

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
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{w} * 4) {
    ctx.error = "PNG: unexpected row layout after conversion to RGBA";
    return false;
  }
  ctx.image.width = w;
  ctx.image.height = h;
  ctx.image.pixels.resize(std::size_t{w} * h * 4);
  ctx.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) ctx.rows[y] = ctx.image.pixels.data() + std::size_t{y} * w * 4;
  png_read_image(png, ctx.rows.data());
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

// libjpeg only warns about a premature end and fills the rest with grey; a
// truncated file is a decode error here. Other warnings (stray bytes before a
// marker and the like) are common in real files and harmless.
void jpeg_on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto* e = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "file is truncated");
    std::longjmp(e->jump, 1);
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
  ctx.image.pixels.resize(std::size_t{w} * h * 4);
  while (cinfo->output_scanline < h) {
    JSAMPROW row = ctx.image.pixels.data() + std::size_t{cinfo->output_scanline} * w * 4;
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

struct AnimDecoderGuard {
  WebPAnimDecoder* dec = nullptr;
  ~AnimDecoderGuard() { WebPAnimDecoderDelete(dec); }
};

Result<Image> decode_webp_first_frame(std::span<const uint8_t> bytes) {
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return err("WebP: decoder version mismatch");
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  WebPData data{bytes.data(), bytes.size()};
  AnimDecoderGuard g{WebPAnimDecoderNew(&data, &opts)};
  if (!g.dec) return err("WebP: corrupt animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(g.dec, &info)) return err("WebP: corrupt animation");
  if (Status s = check_image_size(info.canvas_width, info.canvas_height); !s) return std::move(s).take_error();
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(g.dec, &frame, &timestamp) || !frame) return err("WebP: corrupt or truncated animation");
  const std::size_t n = std::size_t{info.canvas_width} * info.canvas_height * 4;
  return Image(info.canvas_width, info.canvas_height, std::vector<uint8_t>(frame, frame + n));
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

    Image img(static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height), {});
    img.pixels.resize(std::size_t{img.width} * img.height * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return err("WebP: decoder version mismatch");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(img.width * 4);
    config.output.u.RGBA.size = img.pixels.size();
    VP8StatusCode s = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (s != VP8_STATUS_OK) return err(fmt::format("WebP: {}", webp_status_text(s)));
    return img;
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
  Result<std::string> bytes = read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  return decode_image(std::string_view(*bytes));
}

}  // namespace mir
