#include "platform/page_pack.h"

#include <brotli/encode.h>

#include <algorithm>
#include <fmt/format.h>

#include "common/files.h"
#include "platform/page_files.h"

namespace fs = std::filesystem;

namespace mir {

namespace {
// The page's build output: a script, a style sheet, a few icons.
constexpr std::uint64_t kMaxPageFileBytes = std::uint64_t{256} << 20;
}  // namespace

std::string brotli_compress(std::string_view bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // empty input still needs its few bytes
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                  text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return {};
  out.resize(size);
  return out;
}

Result<std::vector<PackedFile>> pack_page_files(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return err("page build folder missing: " + dist.string());
  std::vector<PackedFile> files;
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto rel = fs::relative(it->path(), dist, ec);
    if (ec) break;
    auto bytes = read_file(it->path(), kMaxPageFileBytes, Links::Follow);
    if (!bytes) return std::move(bytes).take_error();
    PackedFile f;
    f.path = (fs::path("/") / rel).generic_string();
    f.content_type = std::string(content_type_for(f.path));
    bool text = f.content_type.starts_with("text/") || f.content_type == "application/json" ||
                f.content_type == "image/svg+xml";
    f.compressed = brotli_compress(*bytes, text);
    if (f.compressed.empty()) return err("cannot compress " + f.path);
    f.decoded_size = bytes->size();
    files.push_back(std::move(f));
  }
  if (ec) return err("cannot read page build: " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.path < b.path; });
  bool has_index = std::any_of(files.begin(), files.end(),
                               [](const PackedFile& f) { return f.path == "/index.html"; });
  if (!has_index) return err("page build has no index.html: " + dist.string());
  return files;
}

namespace {

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

std::string render_page_table(const std::vector<PackedFile>& files) {
  std::string out =
      "// Generated from the page build by mirelanta_page_pack. Do not edit.\n"
      "#include \"platform/page_files.h\"\n\nnamespace mir {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("// {}\nconst unsigned char file{}[] = {{", files[i].path, i);
    const std::string& bytes = files[i].compressed;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
      if (j % 20 == 0) out += "\n ";
      out += fmt::format(" {}", static_cast<unsigned>(static_cast<unsigned char>(bytes[j])));
      out.push_back(',');
    }
    out += "\n};\n\n";
  }
  out += "const PageFile table[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("  {{{}, {}, file{}, sizeof file{}, {}}},\n", cpp_string(files[i].path),
                       cpp_string(files[i].content_type), i, i, files[i].decoded_size);
  }
  out += fmt::format(
      "}};\n\n}}  // namespace\n\nPageFiles embedded_page_files() {{ return {{table, {}}}; }}\n\n"
      "}}  // namespace mir\n",
      files.size());
  return out;
}

}  // namespace mir
