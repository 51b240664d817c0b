/*
 * Tests how file URLs from the page become filesystem paths, and which paths the scope lets
 * through. decode_file_url_path decodes escapes segment by segment and refuses anything that could
 * change the path's shape. decode_file_url also requires the program's scheme and the host
 * localhost, and file_url_for is its inverse. The Scope fixture builds a thumbnail folder with a
 * subfolder, a same-prefix sibling and symbolic links, then allows only that folder. check answers
 * with the resolved real path.
 */
#include "platform/local_file_scope.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

TEST(FileUrl, DecodesSegmentByCannotSmuggleSeparators) {
  struct Case {
    const char* url_path;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"/home/u/thumbs/a.jpg", "/home/u/thumbs/a.jpg"},
      {"/home/u/%D0%9C%D1%96%D1%80%D0%B5%D0%BB%D0%B0%D0%BD%D1%82%D0%B0/a%20b.jpg",
       "/home/u/Міреланта/a b.jpg"},
      {"/home/u/100%25.png", "/home/u/100%.png"},
      {"/home/u/a%5Cb.png", "/home/u/a\\b.png"},  // a backslash is a plain character here
      {"/home/u/thumbs/../secret", nullptr},
      {"/home/u/thumbs/%2E%2E/secret", nullptr},
      {"/home/u/thumbs/%2e%2e/secret", nullptr},
      {"/home/u/thumbs/./a.jpg", nullptr},
      {"/home/u/thumbs/..%2Fsecret", nullptr},
      {"/home/u/thumbs%2F..%2F..%2Fetc/passwd", nullptr},
      {"/home/u/thumbs/a%2fb.jpg", nullptr},
      {"/home/u/thumbs/a%00.jpg", nullptr},
      {"/home/u//thumbs/a.jpg", nullptr},
      {"/home/u/thumbs/", nullptr},
      {"home/u/a.jpg", nullptr},
      {"", nullptr},
      {"/home/u/a%4.jpg", nullptr},
      {"/home/u/a%zz.jpg", nullptr},
      {"/home/u/a%", nullptr},
  };
  // Escapes are decoded only after splitting on /, so %2F inside a segment is refused rather than
  // becoming a separator. Also refused: . and .. (written or escaped), NUL, empty segments, a
  // missing leading /, and escapes that are not % plus two hex digits, such as %4, %zz or a
  // trailing %.
  for (const auto& c : cases) {
    auto r = decode_file_url_path(c.url_path);
    if (c.decoded) {
      ASSERT_TRUE(r.ok()) << c.url_path << ": " << r.error();
      EXPECT_EQ(r->string(), c.decoded);
    } else {
      EXPECT_FALSE(r.ok()) << c.url_path << " → " << r->string();
    }
  }
}

TEST(FileUrl, WholeUrlsNeedTheSchemeAndHost) {
  // The query and the fragment are dropped, and only the path after the localhost host is kept.
  EXPECT_EQ(decode_file_url("mirelanta-file://localhost/a/b.png?x=1#y")->string(), "/a/b.png");
  EXPECT_FALSE(decode_file_url("mirelanta-file://evil/a/b.png").ok());
  EXPECT_FALSE(decode_file_url("file:///a/b.png").ok());
  // A URL with nothing after the host has no path and is refused.
  EXPECT_FALSE(decode_file_url("mirelanta-file://localhost").ok());
}

TEST(FileUrl, TheProgramsEncodingRoundTrips) {
  for (const char* p : {"/home/u/Міреланта/.mirelanta/thumbs/0123456789abcdef.jpg",
                        "/tmp/a b/#1 %2F?.png", "/tmp/it's (1).png"}) {
    // Spaces, # and a literal %2F in a file name must all be escaped, so that decoding gives back
    // the input byte for byte.
    std::string url = file_url_for(p);
    EXPECT_EQ(url.find(' '), std::string::npos);
    EXPECT_EQ(url.find('#'), std::string::npos);
    auto back = decode_file_url(url);
    ASSERT_TRUE(back.ok()) << url;
    EXPECT_EQ(back->string(), p);
  }
}

// thumbs2 shares the folder's name as a prefix, link-in points inside, and link-out and dir-link
// point outside. Only thumbs itself is allowed.
struct Scope : ::testing::Test {
  TempDir dir;
  LocalFileScope scope;
  fs::path thumbs, outside;
  void SetUp() override {
    thumbs = dir / "lib/.mirelanta/thumbs";
    outside = dir / "outside";
    fs::create_directories(thumbs / "sub");
    fs::create_directories(dir / "lib/.mirelanta/thumbs2");
    fs::create_directories(outside);
    write_text(thumbs / "a.jpg", "a");
    write_text(thumbs / "sub/b.jpg", "b");
    write_text(dir / "lib/.mirelanta/thumbs2/c.jpg", "c");
    write_text(dir / "lib/.mirelanta/library.db", "db");
    write_text(dir / "lib/shot.png", "png");
    write_text(outside / "secret.txt", "s");
    fs::create_symlink(outside / "secret.txt", thumbs / "link-out.jpg");
    fs::create_symlink(thumbs / "a.jpg", thumbs / "link-in.jpg");
    fs::create_symlink(outside, thumbs / "dir-link");
    // ASSERT in SetUp stops each test if the folder cannot be allowed.
    ASSERT_TRUE(scope.allow_folder(thumbs).ok());
  }
  bool served(const fs::path& p) { return scope.check(p).ok(); }
};

TEST_F(Scope, ServesOnlyTheDirectChildrenOfTheThumbnailFolder) {
  // Only direct children qualify, and a link counts by its target. link-in resolves into the
  // folder, while link-out and dir-link resolve outside.
  EXPECT_TRUE(served(thumbs / "a.jpg"));
  EXPECT_TRUE(served(thumbs / "link-in.jpg"));  // a link that stays inside
  EXPECT_FALSE(served(thumbs / "sub/b.jpg"));   // subfolder
  EXPECT_FALSE(served(dir / "lib/.mirelanta/thumbs2/c.jpg"));  // sibling with the same prefix
  EXPECT_FALSE(served(thumbs / "link-out.jpg"));               // a link leading out
  EXPECT_FALSE(served(thumbs / "dir-link/secret.txt"));         // through a linked folder
  EXPECT_FALSE(served(thumbs / "../library.db"));
  EXPECT_FALSE(served(thumbs / "sub/../a.jpg"));  // dot segments are refused, not resolved
  EXPECT_FALSE(served(thumbs));                   // the folder itself
  EXPECT_FALSE(served(thumbs / "missing.jpg"));
  EXPECT_FALSE(served(dir / "lib/shot.png"));
  EXPECT_FALSE(served("relative/a.jpg"));
  // check returns the canonical target, so the caller opens the real file rather than the link
  // name.
  EXPECT_EQ(scope.check(thumbs / "link-in.jpg")->string(), fs::canonical(thumbs / "a.jpg").string());
}

TEST_F(Scope, AllowedSingleFilesAreServedByTheirRealPath) {
  EXPECT_FALSE(served(dir / "lib/shot.png"));
  // allow_file adds exactly one resolved file. A file that does not exist cannot be allowed.
  ASSERT_TRUE(scope.allow_file(dir / "lib/shot.png").ok());
  EXPECT_TRUE(served(dir / "lib/shot.png"));
  EXPECT_FALSE(served(dir / "lib/.mirelanta/library.db"));  // its neighbours stay closed
  EXPECT_FALSE(scope.allow_file(dir / "lib/none.png").ok());
}

TEST_F(Scope, UrlsAreCheckedAfterDecoding) {
  EXPECT_TRUE(scope.check_url(file_url_for(thumbs / "a.jpg")).ok());
  // check_url decodes first, so the escaped dot segments and separators are refused before any
  // scope lookup.
  EXPECT_FALSE(scope.check_url(file_url_for(thumbs) + "/..%2F..%2Flibrary.db").ok());
  EXPECT_FALSE(scope.check_url(file_url_for(thumbs) + "/%2E%2E/library.db").ok());
  EXPECT_FALSE(scope.check_url(file_url_for(thumbs / "link-out.jpg")).ok());
}

TEST_F(Scope, AFolderReplacedByALinkAfterwardsLeadsNowhere) {
  // The thumbnail folder was allowed by its real path; a link put in its
  // place later does not carry the permission elsewhere.
  fs::path other = dir / "other";
  // The real folder moves away and a link to outside takes its name, so the same path now resolves
  // outside the allowed real folder.
  fs::rename(thumbs, other);
  fs::create_symlink(outside, thumbs);
  write_text(outside / "a.jpg", "x");
  EXPECT_FALSE(served(thumbs / "a.jpg"));
}

}  // namespace
}  // namespace mir::test
