/*
 * Encodes an RGBA picture, or a grey one, into PNG or JPEG bytes held in a std::string. The public
 * functions first check the picture with check_encodable; encode_png and encode_png_to then go to
 * encode_png_bands, while the other entry points drive libpng or libjpeg here. Codec errors jump
 * back by longjmp into png_write_from or jpeg_write_from, which return false. The caller owns the
 * context object, so its destructors free the codec state and it turns the saved message into an
 * error. Output grows through append_bytes, which reports a failed allocation as false so that the
 * callbacks can raise it as a codec error.
 */
#include "image/encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

#include "image/png_bands.h"

namespace mir {

namespace {

// As in decode.cpp: the functions holding a setjmp have trivial locals only;
// the output and the codec state belong to a context object of the caller.

bool append_bytes(std::string& out, const void* data, std::size_t n) noexcept {
  // Catching every exception keeps it from unwinding through libpng or libjpeg frames; each
  // callback turns false into its codec's own out-of-memory error.
  try {
    out.append(static_cast<const char*>(data), n);
    return true;
  } catch (...) {
    return false;
  }
}

Status check_encodable(ImageView p, std::string_view format) {
  if (p.empty()) return err(fmt::format("{}: cannot encode an image without pixels", format));
  // Only a short buffer is refused; surplus bytes beyond byte_size are allowed and ignored.
  if (p.pixels.size() < p.byte_size()) {
    return err(fmt::format("{}: pixel buffer of {} bytes is too short for {} × {}", format, p.pixels.size(),
                           p.width, p.height));
  }
  return {};
}

// ---- PNG ------------------------------------------------------------------

struct PngWriteCtx {
  std::string out;
  char message[200] = {};
};

[[noreturn]] void png_on_write_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngWriteCtx*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void png_on_write_warning(png_structp, png_const_charp) {}

void png_write_bytes(png_structp png, png_bytep data, size_t n) {
  auto* ctx = static_cast<PngWriteCtx*>(png_get_io_ptr(png));
  if (!append_bytes(ctx->out, data, n)) png_error(png, "out of memory");
}

void png_flush_nothing(png_structp) {}

struct PngWriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Adaptive, and any value not listed, gives PNG_ALL_FILTERS, so libpng picks a filter for each
// row.
int png_filter_flags(PngSettings::Filters f) {
  switch (f) {
    case PngSettings::Filters::None: return PNG_FILTER_NONE;
    case PngSettings::Filters::Up: return PNG_FILTER_UP;
    case PngSettings::Filters::Adaptive: break;
  }
  return PNG_ALL_FILTERS;
}

// channels 4: RGBA; 1: gray.
bool png_write_from(png_structp png, png_infop info, PngWriteCtx& ctx, uint32_t width, uint32_t height,
                    const uint8_t* pixels, int channels, const PngSettings& settings) {
  // A nonzero return means png_on_write_error jumped back; whatever part of the output is already
  // in ctx.out is dropped by the caller.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &ctx, png_write_bytes, png_flush_nothing);
  // 8 bits per sample; channels of 4 makes RGBA, and any other value makes grey with one byte per
  // pixel.
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings.level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, png_filter_flags(settings.filters));
  png_set_compression_strategy(png, zlib_strategy(settings.strategy));
  png_write_info(png, info);
  // For example, a 100-pixel-wide RGBA picture has rows of 400 bytes, with no padding between
  // rows.
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + y * stride);
  // Writes the closing chunks, IEND among them; without this call the stream would be incomplete.
  png_write_end(png, nullptr);
  return true;
}

Result<std::string> encode_png_channels(uint32_t width, uint32_t height, const uint8_t* pixels, int channels,
                                        const PngSettings& settings) {
  try {
    PngWriteCtx ctx;
    PngWriteGuard g;
    g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, png_on_write_error, png_on_write_warning);
    if (!g.png) return err("PNG: out of memory");
    g.info = png_create_info_struct(g.png);
    if (!g.info) return err("PNG: out of memory");
    const std::size_t raw = std::size_t{width} * height * static_cast<std::size_t>(channels);
    // A first guess of a quarter of the raw size plus 1024 bytes, capped at 64 MiB. A 1920 × 1080
    // RGBA picture has 8,294,400 raw bytes, so 2,074,624 are reserved; larger output simply grows.
    ctx.out.reserve(std::min<std::size_t>(raw / 4 + 1024, std::size_t{64} << 20));
    if (!png_write_from(g.png, g.info, ctx, width, height, pixels, channels, settings)) {
      // ctx.message holds the text that png_on_write_error saved before the jump.
      return err(fmt::format("PNG: {}", ctx.message));
    }
    return std::move(ctx.out);
  } catch (const std::bad_alloc&) {
    return err("PNG: out of memory");
  }
}

// ---- JPEG -----------------------------------------------------------------

struct JpegWriteErr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_on_write_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegWriteErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void jpeg_on_write_message(j_common_ptr, int) {}

struct JpegDest {
  jpeg_destination_mgr pub;
  std::string* out;
  // libjpeg writes into this staging buffer, and the callbacks below copy it into *out.
  JOCTET buf[65536];
};

void jpeg_dest_init(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDest*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

boolean jpeg_dest_empty(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDest*>(c->dest);
  // libjpeg expects the whole buffer to be taken when it is full, so all of it is appended
  // whatever free_in_buffer says. ERREXIT1 ends in jpeg_on_write_error and its longjmp.
  if (!append_bytes(*d->out, d->buf, sizeof d->buf)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
  return TRUE;
}

void jpeg_dest_term(j_compress_ptr c) {
  auto* d = reinterpret_cast<JpegDest*>(c->dest);
  // Only the used part is appended: the buffer size minus the bytes still free.
  if (!append_bytes(*d->out, d->buf, sizeof d->buf - d->pub.free_in_buffer)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
}

struct JpegWriteCtx {
  jpeg_compress_struct cinfo{};
  JpegWriteErr err{};
  JpegDest dest{};
  // Set only once jpeg_create_compress has returned, so the destructor never destroys a struct
  // that was not created.
  bool created = false;
  std::string out;
  ~JpegWriteCtx() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

bool jpeg_write_from(JpegWriteCtx& ctx, ImageView p, int quality) {
  j_compress_ptr cinfo = &ctx.cinfo;
  cinfo->err = jpeg_std_error(&ctx.err.pub);
  ctx.err.pub.error_exit = jpeg_on_write_error;
  ctx.err.pub.emit_message = jpeg_on_write_message;
  // The handlers are installed before setjmp and setjmp comes before creation, so even a failure
  // inside jpeg_create_compress lands here.
  if (setjmp(ctx.err.jump)) return false;
  jpeg_create_compress(cinfo);
  ctx.created = true;
  ctx.dest.out = &ctx.out;
  ctx.dest.pub.init_destination = jpeg_dest_init;
  ctx.dest.pub.empty_output_buffer = jpeg_dest_empty;
  ctx.dest.pub.term_destination = jpeg_dest_term;
  cinfo->dest = &ctx.dest.pub;
  cinfo->image_width = p.width;
  cinfo->image_height = p.height;
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBX;  // the fourth byte, alpha, is skipped
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = std::size_t{p.width} * 4;
  // next_scanline rises by one with each row written, so the rows are taken top to bottom.
  while (cinfo->next_scanline < p.height) {
    // libjpeg's row type is not const, but it only reads input rows.
    JSAMPROW row = const_cast<uint8_t*>(p.pixels.data() + cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Flushes the last data and calls jpeg_dest_term, which appends the tail of the staging buffer.
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

Result<std::string> encode_png(ImageView picture, const PngSettings& settings) {
  if (Status s = check_encodable(picture, "PNG"); !s) return std::move(s).take_error();
  return encode_png_bands(picture, settings);
}

Status encode_png_to(ImageView picture, const PngSink& out, const PngSettings& settings) {
  if (Status s = check_encodable(picture, "PNG"); !s) return s;
  return encode_png_bands(picture, settings, out);
}

Result<std::string> encode_png_one_stream(ImageView picture, const PngSettings& settings) {
  if (Status s = check_encodable(picture, "PNG"); !s) return std::move(s).take_error();
  // The whole picture goes through one libpng stream, unlike the banded path of encode_png.
  return encode_png_channels(picture.width, picture.height, picture.pixels.data(), 4, settings);
}

Result<std::string> encode_png_gray_fast(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  if (width == 0 || height == 0) return err("PNG: cannot encode an image without pixels");
  if (pixels.size() < std::size_t{width} * height) {
    return err(fmt::format("PNG: pixel buffer of {} bytes is too short for {} × {}", pixels.size(), width, height));
  }
  // Grey has one byte per pixel, so width × height bytes are enough. The settings are level 1 with
  // adaptive filters and the filtered zlib strategy.
  return encode_png_channels(width, height, pixels.data(), 1, {1, PngSettings::Filters::Adaptive, PngSettings::Strategy::Filtered});
}

Result<std::string> encode_jpeg(ImageView picture, int quality) {
  if (Status s = check_encodable(picture, "JPEG"); !s) return std::move(s).take_error();
  try {
    auto ctx = std::make_unique<JpegWriteCtx>();  // holds a 64 KiB staging buffer
    // Quality is forced into 1 to 100: 0 becomes 1 and 150 becomes 100.
    if (!jpeg_write_from(*ctx, picture, std::clamp(quality, 1, 100))) {
      return err(fmt::format("JPEG: {}", ctx->err.message));
    }
    return std::move(ctx->out);
  } catch (const std::bad_alloc&) {
    return err("JPEG: out of memory");
  }
}

}  // namespace mir
