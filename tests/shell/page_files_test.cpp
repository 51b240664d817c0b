/*
 * Tests packing a built page folder into compressed files held in memory, and looking them up and
 * decoding them. The fixture writes a small page tree, packs it with pack_page_files, and builds a
 * PageFile table whose data pointers point into the packed strings, so packed must outlive table.
 * The cases check the sort order and content types, lookup of / as /index.html, and round trips of
 * text, binary and empty files. They also cover the refusal of streams with a wrong size or
 * damaged bytes, the generated C++ source for the table, and content types by extension.
 */
#include "platform/page_files.h"

#include <gtest/gtest.h>

#include "platform/page_pack.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

std::string binary_bytes() {
  std::string s;
  // 3000 bytes that are not text, compared after decoding to show that binary content survives
  // packing unchanged.
  for (int i = 0; i < 3000; ++i) s.push_back(static_cast<char>((i * 7919) & 0xff));
  return s;
}

struct Dist : ::testing::Test {
  TempDir dir;
  std::vector<PackedFile> packed;
  std::vector<PageFile> table;
  void SetUp() override {
    write_text(dir / "index.html", "<!doctype html><title>Міреланта</title>");
    fs::create_directories(dir / "assets/fonts");
    std::string js;
    // 500 near-identical lines make text repetitive enough to pack below a tenth of its size, as
    // the first test checks.
    for (int i = 0; i < 500; ++i) js += "console.log('line " + std::to_string(i) + "');\n";
    write_text(dir / "assets/index-AbC123.js", js);
    write_text(dir / "assets/style-x.CSS", "body{color:red}");
    // An empty file covers packing and decoding zero bytes.
    write_text(dir / "assets/fonts/a.woff2", "");
    write_text(dir / "favicon.png", binary_bytes());
    auto r = pack_page_files(dir.path());
    ASSERT_TRUE(r.ok()) << r.error();
    packed = std::move(*r);
    for (const auto& f : packed) {
      // The table borrows pointers into the strings in packed; moving or changing packed
      // afterwards would leave them dangling.
      table.push_back({f.path, f.content_type, reinterpret_cast<const unsigned char*>(f.compressed.data()),
                       f.compressed.size(), f.decoded_size});
    }
  }
  // PageFiles is a pointer and a count over the table, built fresh on each call.
  PageFiles files() const { return {table.data(), table.size()}; }
};

TEST_F(Dist, EveryOutputFileIsPackedSortedWithItsType) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : packed) got.emplace_back(f.path, f.content_type);
  // Paths gain a leading slash and come out sorted, so assets/ comes before favicon.png; the
  // upper-case CSS extension still gives text/css.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"/assets/fonts/a.woff2", "font/woff2"},
                     {"/assets/index-AbC123.js", "text/javascript"},
                     {"/assets/style-x.CSS", "text/css"},
                     {"/favicon.png", "image/png"},
                     {"/index.html", "text/html"},
                 }));
  // packed[1] is the JavaScript file in sorted order; its 500 similar lines must shrink more than
  // tenfold.
  EXPECT_LT(packed[1].compressed.size(), packed[1].decoded_size / 10);  // text compresses
}

TEST_F(Dist, LookupAndBrotliRoundTrip) {
  const PageFile* index = find_page_file(files(), "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_EQ(*decode_page_file(*index), "<!doctype html><title>Міреланта</title>");
  EXPECT_EQ(*decode_page_file(*find_page_file(files(), "/favicon.png")), binary_bytes());
  EXPECT_EQ(*decode_page_file(*find_page_file(files(), "/assets/fonts/a.woff2")), "");
  // Lookup is exact and case-sensitive: a trailing slash, a missing leading slash, a folder prefix
  // or an empty path finds nothing, and only / itself is mapped to the index.
  for (const char* missing : {"/INDEX.html", "/index.html/", "index.html", "/assets/", "/x", ""}) {
    EXPECT_EQ(find_page_file(files(), missing), nullptr) << missing;
  }
}

TEST_F(Dist, DamagedStreamsAreRefused) {
  PageFile f = *find_page_file(files(), "/assets/index-AbC123.js");
  PageFile longer = f;
  // A decoded size off by one in either direction must fail, so decoding checks the exact length
  // and not just a bound.
  longer.decoded_size += 1;
  EXPECT_FALSE(decode_page_file(longer).ok());
  PageFile shorter = f;
  shorter.decoded_size -= 1;
  EXPECT_FALSE(decode_page_file(shorter).ok());
  std::string broken(reinterpret_cast<const char*>(f.data), f.size);
  // Flips bits in the middle and then drops the last three bytes, so the stream is both corrupt
  // and cut short.
  broken[broken.size() / 2] ^= 0x55;
  broken.resize(broken.size() - 3);
  PageFile cut = f;
  cut.data = reinterpret_cast<const unsigned char*>(broken.data());
  cut.size = broken.size();
  EXPECT_FALSE(decode_page_file(cut).ok());
}

TEST_F(Dist, TheGeneratedSourceDefinesTheTable) {
  std::string src = render_page_table(packed);
  EXPECT_NE(src.find("PageFiles embedded_page_files()"), std::string::npos);
  // file4 is the fifth file in sorted order, /index.html, so the arrays in the generated source
  // are numbered from zero in the same order as packed.
  EXPECT_NE(src.find("{\"/index.html\", \"text/html\", file4, sizeof file4, "), std::string::npos);
  EXPECT_NE(src.find("return {table, 5};"), std::string::npos);
}

TEST(PagePack, ABuildWithoutIndexIsRefused) {
  TempDir dir;
  write_text(dir / "favicon.png", "x");
  // Both a folder without index.html and a folder that does not exist are refused.
  EXPECT_FALSE(pack_page_files(dir.path()).ok());
  EXPECT_FALSE(pack_page_files(dir / "missing").ok());
}

TEST(ContentType, ByExtensionIgnoringCase) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},   {"/a.JS", "text/javascript"}, {"/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"},    {"/p.JPG", "image/jpeg"},     {"/p.jfif", "image/jpeg"},
      {"/p.webp", "image/webp"},      {"/p.bmp", "image/bmp"},      {"/p.gif", "image/gif"},
      {"/noext", "application/octet-stream"}, {"/dir.v2/noext", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  // Only the extension of the last path segment counts, so the dot in dir.v2 gives no type;
  // unknown or missing extensions fall back to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace mir::test
