/*
 * Tests the thumbnail helpers. thumbnail_path maps a 16-character hex shot id to a .jpg in the
 * library's thumbs folder and rejects every other id. write_thumbnail scales an image into that
 * file, creating the folder if needed and leaving no temporary file. remake_thumbnail rebuilds the
 * thumbnail from a record's source file and reports files it cannot decode or that are not regular
 * files.
 */
#include "library/thumbnails.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "image/decode.h"
#include "image/encode.h"
#include "library/record.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

// Builds a w by h RGBA image in one colour (200, 30, 60) with the given alpha; the buffer size is
// computed in size_t, so w * h * 4 does not wrap in 32 bits.
Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 1] = 30;
    px[i + 2] = 60;
    px[i + 3] = alpha;
  }
  return Image(w, h, std::move(px));
}

TEST(Thumbnails, PathRefusesAnythingButAShotId) {
  EXPECT_EQ(*thumbnail_path("/lib", "0123456789abcdef"), fs::path("/lib/.mirelanta/thumbs/0123456789abcdef.jpg"));
  // Ids of the old index may be upper case; they name their file as they stand.
  EXPECT_EQ(*thumbnail_path("/lib", "0123456789ABCDEF"), fs::path("/lib/.mirelanta/thumbs/0123456789ABCDEF.jpg"));
  // Each bad id fails for a different reason: it is empty, it has 15 or 17 characters, it holds
  // path characters, it holds the non-hex letter g, or it is an encoded path of valid length.
  for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "../../etc/passw",
                          "0123456789abcdeg", "..%2f..%2fa.jpg0"}) {
    EXPECT_FALSE(thumbnail_path("/lib", bad).ok()) << bad;
  }
}

TEST(Thumbnails, WrittenFittedReplacedAndTheFolderRecreated) {
  test::LibraryFixture f;
  // With the folder gone, write_thumbnail must create the missing directories itself.
  fs::remove_all(f.library() / ".mirelanta" / "thumbs");  // the whole folder was lost
  auto thumb = *thumbnail_path(f.library(), "0123456789abcdef");
  ASSERT_TRUE(write_thumbnail(solid(1920, 1080, 255), thumb).ok());
  auto got = decode_image_file(thumb);
  ASSERT_TRUE(got.ok()) << got.error();
  // 1920x1080 is fitted to a width of 640, and the height keeps the ratio: 1080 * 640 / 1920 =
  // 360.
  EXPECT_EQ(got->width, 640u);
  EXPECT_EQ(got->height, 360u);
  // Transparent pixels keep their colour: no background is blended in.
  ASSERT_TRUE(write_thumbnail(solid(100, 50, 0), thumb).ok());
  got = decode_image_file(thumb);
  // A smaller 100x50 source is scaled up to the same width: 50 * 640 / 100 = 320.
  EXPECT_EQ(got->width, 640u);
  EXPECT_EQ(got->height, 320u);
  // The tolerance of 6 allows for JPEG rounding. Near the original red and green shows that fully
  // transparent pixels were not blended onto a background.
  EXPECT_NEAR(got->pixels[0], 200, 6);
  EXPECT_NEAR(got->pixels[1], 30, 6);
  // Only the thumbnail is left in the folder: no temporary file.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(thumb.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{thumb});
}

TEST(Thumbnails, RemakeFromTheShotsFileAndReportUndecodable) {
  test::LibraryFixture f;
  Record r = test::sample_record("0123456789abcdef");
  r.path = (f.dir() / "shot.png").string();
  ASSERT_TRUE(write_file_exclusive(r.path, *encode_png(solid(30, 20, 255))).ok());
  ASSERT_TRUE(remake_thumbnail(f.library(), r).ok());
  EXPECT_TRUE(fs::exists(*thumbnail_path(f.library(), r.id)));
  test::write_text(r.path, "not a picture");
  EXPECT_FALSE(remake_thumbnail(f.library(), r).ok());
  fs::remove(r.path);
  // The FIFO must be refused by its file type without being opened. Opening it for reading would
  // block until some writer appeared.
  ASSERT_EQ(::mkfifo(r.path.c_str(), 0600), 0);  // answered at once, not waited on
  auto fifo = remake_thumbnail(f.library(), r);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), "не звичайний файл: канал (FIFO)");
}

}  // namespace
}  // namespace mir
