// The page's files as they are compiled into the program: Brotli-compressed
// bytes keyed by their path below the page root ("/index.html"). The table is
// generated from the page build (see page_pack.h); nothing lists names by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

struct PageFile {
  std::string_view path;          // "/assets/index-….js"
  std::string_view content_type;  // from the extension
  const unsigned char* data;      // Brotli stream
  std::size_t size;
  std::size_t decoded_size;
};

struct PageFiles {
  const PageFile* files = nullptr;
  std::size_t count = 0;
};

// The table compiled into this program (generated source; absent in test programs).
PageFiles embedded_page_files();

// "/" is "/index.html"; anything else must match a path exactly. Null when absent.
const PageFile* find_page_file(PageFiles table, std::string_view path);

// The original bytes; an error when the stream is damaged or has another length.
Result<std::string> decode_page_file(const PageFile& file);

// Content type for a file name by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace mir
