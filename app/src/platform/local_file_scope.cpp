/*
 * Turns local-file URLs into absolute paths and decides which paths may be served. decode_file_url
 * strips the scheme and host, and decode_file_url_path decodes and vets each segment. check then
 * resolves the path to a real path and matches it against the folder and file sets that
 * allow_folder and allow_file fill under the shared mutex.
 */
#include "platform/local_file_scope.h"

#include <vector>

#include "util/uri.h"

namespace fs = std::filesystem;

namespace mir {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percent_decode_segment(std::string_view seg) {
  std::string out;
  out.reserve(seg.size());
  for (std::size_t i = 0; i < seg.size(); ++i) {
    char c = seg[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // An escape needs two more characters inside the segment, so "%4" at the end of a segment is
    // refused.
    if (i + 2 >= seg.size()) return err("bad escape");
    int hi = hex_value(seg[i + 1]), lo = hex_value(seg[i + 2]);
    if (hi < 0 || lo < 0) return err("bad escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Error refused(std::string_view why) { return err("refused: " + std::string(why)); }

}  // namespace

// Segments are decoded one at a time, so "/a%20b/c" becomes "/a b/c". A doubled or trailing slash
// gives an empty segment and is refused.
Result<fs::path> decode_file_url_path(std::string_view url_path) {
  if (url_path.empty() || url_path[0] != '/') return refused("not an absolute path");
  std::string out;
  std::size_t pos = 1;
  while (true) {
    std::size_t next = url_path.find('/', pos);
    std::string_view seg =
        url_path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (seg.empty()) return refused("empty path segment");
    auto decoded = percent_decode_segment(seg);
    if (!decoded) return refused(decoded.error());
    // Checked after decoding, so "%2e%2e" is refused like a raw "..".
    if (*decoded == "." || *decoded == "..") return refused("dot segment");
    if (decoded->find('/') != std::string::npos) return refused("encoded separator");
    if (decoded->find('\0') != std::string::npos) return refused("encoded NUL");
    out.push_back('/');
    out += *decoded;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return fs::path(out);
}

Result<fs::path> decode_file_url(std::string_view uri) {
  // The prefix match also accepts "localhostx/...", but the rest then lacks its leading slash and
  // is refused as not absolute.
  std::string prefix = std::string(kFileScheme) + "://localhost";
  if (!uri.starts_with(prefix)) return refused("not a local-file URL");
  std::string_view rest = uri.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return decode_file_url_path(rest);
}

std::string file_url_for(const fs::path& path) {
  // The page encodes with encodeURIComponent, which also keeps !*'()
  return std::string(kFileScheme) + "://localhost" + percent_encode_path(path.string(), "!*'()");
}

Status LocalFileScope::allow_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec) return err(dir.string() + ": " + ec.message());
  if (!fs::is_directory(real, ec)) return err(dir.string() + ": not a folder");
  std::lock_guard lock(mutex_);
  dirs_.insert(real);
  return {};
}

Status LocalFileScope::allow_file(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return err(file.string() + ": " + ec.message());
  std::lock_guard lock(mutex_);
  files_.insert(real);
  return {};
}

Result<fs::path> LocalFileScope::check(const fs::path& requested) const {
  if (!requested.is_absolute()) return refused("not an absolute path");
  // Dot parts are refused before canonical could resolve them into some other path.
  for (const auto& part : requested) {
    if (part == "." || part == "..") return refused("dot segment");
  }
  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec) return err("not found");
  if (!fs::is_regular_file(real, ec)) return refused("not a file");
  std::lock_guard lock(mutex_);
  // The parent is compared exactly, so only direct children of an allowed folder are served; a
  // file in a subfolder has a different parent.
  if (files_.count(real) || dirs_.count(real.parent_path())) return real;
  return refused("outside the allowed files");
}

Result<fs::path> LocalFileScope::check_url(std::string_view uri) const {
  auto path = decode_file_url(uri);
  if (!path) return path;
  return check(*path);
}

}  // namespace mir
