/*
 * Tests that copy an image file or a text onto the clipboard through a fake writer. Before each
 * test the fixture installs the fake writer and sets the ignore deadline base to 0; after each
 * test it removes the writer. A picture is decoded by its content and offered both as pixels and
 * as a PNG, and the ignore deadline moves forward by kClipboardIgnoreMs so the watcher skips the
 * program's own write. Failures before the clipboard is touched leave both the writer and the
 * deadline alone. Clipboard errors keep their text, and text copies add a prefix.
 */
#include "capture/clipboard_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "capture/ignore.h"
#include "common/time.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/helpers.h"
#include "support/intake_fakes.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace mir {
namespace {

using test::FakeClipboardWriter;

struct ClipboardWrite : ::testing::Test {
  test::TempDir dir;
  test::FakeApp app;
  std::shared_ptr<FakeClipboardWriter> writer = std::make_shared<FakeClipboardWriter>();

  ClipboardWrite() {
    install_clipboard_writer(writer);
    // The deadline is the given time plus kClipboardIgnoreMs, so a base of 0 makes it
    // kClipboardIgnoreMs, well in the past for the real clock.
    ignore_clipboard_from(0);
  }
  // Leaves no writer installed, so a later fixture starts from nothing unless it installs its own.
  ~ClipboardWrite() override { install_clipboard_writer(nullptr); }

  // Writes the bytes under the temporary folder and returns the full path, so each case can make
  // its own file.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    test::write_text(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(ClipboardWrite, APictureGoesOutAsItsPixelsAndAPngAndSetsTheDeadline) {
  const Image picture = test::pattern_image(6, 4);
  const std::string png = encode_png(picture).value();
  const std::int64_t before = now_ms();
  ASSERT_TRUE(copy_image_to_clipboard(app, file("a.png", png)).ok());
  ASSERT_EQ(writer->images.size(), 1u);
  EXPECT_EQ(writer->images[0].pixels, picture.pixels);
  EXPECT_EQ(writer->pngs[0], png);  // an 8-bit RGBA PNG is offered as it is
  // now_ms is read before and after the copy, so the deadline must fall between those two times
  // plus kClipboardIgnoreMs.
  EXPECT_GE(clipboard_ignore_until(), before + kClipboardIgnoreMs);
  EXPECT_LE(clipboard_ignore_until(), now_ms() + kClipboardIgnoreMs);
}

TEST_F(ClipboardWrite, TheDecoderFollowsTheContentNotTheName) {
  const Image picture = test::solid_image(8, 8, 200, 30, 30);
  // A JPEG named .png, as an import may have kept it.
  ASSERT_TRUE(copy_image_to_clipboard(app, file("really-a-jpeg.png", encode_jpeg(picture, 95).value())).ok());
  ASSERT_EQ(writer->pngs.size(), 1u);
  auto offered = decode_png(test::as_bytes(writer->pngs[0]));
  ASSERT_TRUE(offered.ok());  // a PNG made from the decoded JPEG
  EXPECT_EQ(offered->width, 8u);
  EXPECT_EQ(offered->pixels, writer->images[0].pixels);
}

TEST_F(ClipboardWrite, FailuresBeforeTheClipboardLeaveItAndTheDeadlineAlone) {
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string error_part;
  };
  // copy_shot runs this on the main thread: a FIFO or a device under the
  // shot's name must be refused at once, never waited on or read for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  // The link's name ends in .png, so the refusal must come from the file type behind the link and
  // not from its name.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
  const Case cases[] = {
      {"FIFO", dir / "fifo.png", "не звичайний файл: канал (FIFO)"},
      {"link to a device", dir / "zero.png", "не звичайний файл: символьний пристрій"},
      {"missing file", dir / "gone.png", "No such file or directory"},
      {"not a picture", file("notes.png", "just text"), "PNG"},
      {"no known format", file("notes.txt", "just text"), "unknown image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = copy_image_to_clipboard(app, c.path);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find(c.error_part), std::string::npos) << st.error();
  }
  EXPECT_TRUE(writer->log.empty());
  // The fixture set the base to 0, so a deadline still equal to kClipboardIgnoreMs shows that no
  // failed attempt moved it.
  EXPECT_EQ(clipboard_ignore_until(), kClipboardIgnoreMs);
}

TEST_F(ClipboardWrite, ClipboardFailuresKeepTheirTextsAndTextGetsItsPrefix) {
  // A non-empty fail text makes the fake writer refuse every write with that text.
  writer->fail = "The native clipboard is not accessible due to being held by another party.";
  auto image = copy_image_to_clipboard(app, file("a.png", encode_png(test::pattern_image(2, 2)).value()));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), writer->fail);
  auto text = copy_text_to_clipboard(app, "привіт");
  ASSERT_FALSE(text.ok());
  // An image error is passed on unchanged, while a text error gets the "ERR:copy|" prefix in front
  // of the same text.
  EXPECT_EQ(text.error(), "ERR:copy|" + writer->fail);

  writer->fail.clear();
  ASSERT_TRUE(copy_text_to_clipboard(app, "привіт").ok());
  EXPECT_EQ(writer->texts.back(), "привіт");

  install_clipboard_writer(nullptr);  // no X display
  auto none = copy_text_to_clipboard(app, "x");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("ERR:copy|Unknown error while interacting with the clipboard: ")) << none.error();
  // a.png exists from the first copy above, so this failure comes from the missing writer and not
  // from the file.
  EXPECT_FALSE(copy_image_to_clipboard(app, dir / "a.png").ok());
}

}  // namespace
}  // namespace mir
