/*
 * Looks up, decompresses and types the page files compiled into the program. find_page_file picks
 * an entry by its exact path, and decode_page_file inflates its Brotli stream into a buffer of the
 * recorded size. content_type_for maps a file extension to a content type.
 */
#include "platform/page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace mir {

const PageFile* find_page_file(PageFiles table, std::string_view path) {
  // Only the root is aliased; "/docs/" is not mapped to an index file.
  if (path == "/") path = "/index.html";
  for (std::size_t i = 0; i < table.count; ++i) {
    if (table.files[i].path == path) return &table.files[i];
  }
  return nullptr;
}

Result<std::string> decode_page_file(const PageFile& file) {
  std::string out(file.decoded_size, '\0');
  // One spare byte would let a longer stream show itself; the exact size
  // check below catches both directions.
  std::size_t size = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  // `size` goes in as the buffer's room and comes back as the number of bytes written.
  BrotliDecoderResult r = BrotliDecoderDecompress(file.size, file.data, &size, dst);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.decoded_size) {
    return err("damaged page file " + std::string(file.path));
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jfif", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
  }};
  // The extension is whatever follows the last dot of the last path part, lowered:
  // "/assets/Logo.SVG" gives "svg" and so image/svg+xml, while a name without a dot gives
  // application/octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace mir
