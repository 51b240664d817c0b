/*
 * Draws a Page into an RGBA Image. Cairo paints the background, then Pango lays out each block in
 * DejaVu Sans at its pixel size, with an optional padded box behind it. The surface's pixels are
 * then unpacked row by row. write_page_png runs that through encode_png and writes the file,
 * throwing on either failure.
 */
#include "support/render/text_render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <stdexcept>

#include "image/encode.h"

namespace mir::test {

namespace {

void set_rgb(cairo_t* cr, uint32_t rgb) {
  // Splits 0xRRGGBB into channels scaled to 0..1: 0xff8000 gives 1.0, about 0.502 and 0.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

}  // namespace

Image render_page(const Page& page) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(page.width), static_cast<int>(page.height));
  cairo_t* cr = cairo_create(surface);
  set_rgb(cr, page.background_rgb);
  cairo_paint(cr);
  for (const TextBlock& b : page.blocks) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // Absolute size is in Pango units of device space, so scaling by PANGO_SCALE makes b.size mean
    // pixels rather than points.
    pango_font_description_set_absolute_size(font, b.size * PANGO_SCALE);
    if (b.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, b.text.c_str(), -1);
    if (b.boxed) {
      int w = 0, h = 0;
      pango_layout_get_pixel_size(layout, &w, &h);
      set_rgb(cr, b.box_rgb);
      // The box pads the text by 14 pixels left and right and 8 above and below: a 100x20 layout
      // at (50,40) fills 128x36 from (36,32).
      cairo_rectangle(cr, b.x - 14, b.y - 8, w + 28, h + 16);
      cairo_fill(cr);
    }
    set_rgb(cr, b.text_rgb);
    cairo_move_to(cr, b.x, b.y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  cairo_surface_flush(surface);
  // RGB24 keeps each pixel as a native-endian 32-bit word with red in bits 16-23, green 8-15 and
  // blue 0-7. Rows are stride bytes apart, which may exceed width * 4.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Image img(page.width, page.height, std::vector<uint8_t>(std::size_t{page.width} * page.height * 4));
  for (uint32_t y = 0; y < page.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (uint32_t x = 0; x < page.width; ++x) {
      uint8_t* p = img.pixels.data() + (std::size_t{y} * page.width + x) * 4;
      p[0] = static_cast<uint8_t>(row[x] >> 16), p[1] = static_cast<uint8_t>(row[x] >> 8);
      p[2] = static_cast<uint8_t>(row[x]), p[3] = 255;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return img;
}

void write_page_png(const Page& page, const std::string& path) {
  auto png = encode_png(render_page(page).view());
  if (!png) throw std::runtime_error(png.error());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace mir::test
