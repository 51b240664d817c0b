/*
 * Drives blur_region end to end against a real library that holds one shot, whose PNG is a
 * gradient picture. A successful blur stores a new shot with source "edit" and the source's app
 * and title. Its file holds the pixels blur_areas produces. It announces exactly one "shot-added"
 * event and leaves the source record untouched. The failure cases check each error text and that
 * nothing is stored, written or announced. A HeldBlurPicture filled by blur_prepare lets the next
 * save of that same shot use the decoded picture instead of reading the file again, once.
 */
#include "blur/blur_region.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blur/mosaic.h"
#include "common/json.h"
#include "image/decode.h"
#include "image/digest.h"
#include "image/encode.h"
#include "library/paths.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {
using test::LibraryFixture;

// Every pixel is opaque, and red, green and blue follow x, y and x·y mod 251. No sizeable region
// is a single colour, so a blur always changes some pixels.
Image gradient(std::uint32_t w, std::uint32_t h) {
  Image img(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3), p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x * y) % 251), p[3] = 255;
    }
  return img;
}

// The fixture's LibraryFixture comes first, so the library folder exists before the constructor
// writes source.png into it.
struct Blur {
  LibraryFixture f;
  SharedLibrary lib;
  test::RecordingSink sink;
  Image picture;
  Record source;

  // The record's sha256 is taken over the decoded pixels rather than the PNG bytes. The PNG is
  // written and the record seeded before share(), so the shared library already knows the shot.
  explicit Blur(Image pic = gradient(90, 60)) : picture(std::move(pic)) {
    source = test::sample_record("0123456789abcdef");
    source.path = (f.library() / "source.png").string();
    source.app = "Telegram Desktop";
    source.title = "Картка";
    source.sha256 = sha256_hex(picture.pixels);
    test::write_text(source.path, *encode_png(picture));
    test::seed_shot(f, source);
    lib = f.share();
  }
  // The default id is the seeded source shot. A null held makes blur_region decode the file
  // itself.
  Result<ShotView> run(std::vector<Area> areas, std::string id = "0123456789abcdef", HeldBlurPicture* held = nullptr) {
    return blur_region(lib, sink, id, areas, held);
  }
};

// The same number of other bytes over the file, in place, its time put back:
// the file still looks like the one decoded, but no longer decodes.
void spoil_in_place(const std::string& path) {
  // The file is written through O_WRONLY without truncation, so its size stays the same. The times
  // read first are restored afterwards, so size and modification time still match the decoded
  // file.
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string junk(static_cast<std::size_t>(before.st_size), 'x');
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  ::close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BlurRegion, AddsABlurredCopyAsANewShot) {
  Blur b;
  // The second area covers far less than 3 × 3 pixels of the 90 × 60 picture, so only the first
  // one is blurred.
  const std::vector<Area> areas = {{0.1, 0.1, 0.5, 0.5}, {0.5, 0.5, 0.001, 0.001}};
  auto view = b.run(areas);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_NE(view->id, b.source.id);
  EXPECT_EQ(view->source, "edit");
  EXPECT_EQ(view->app, "Telegram Desktop");
  EXPECT_EQ(view->title, std::optional<std::string>("Картка"));
  EXPECT_EQ(view->ocr, 0);  // a blurred copy is not queued for recognition

  // The expected copy is built by running blur_areas on the original pixels, so the stored PNG
  // must decode to exactly that.
  Image expected = b.picture;
  blur_areas(expected, areas);
  auto stored = decode_image_file(view->path);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->pixels, expected.pixels);

  test::with_state(b.lib, [&](LibraryState& s) {
    EXPECT_EQ(s.shots.size(), 2u);
    EXPECT_EQ(*find_shot(s.shots, b.source.id), b.source);  // the source never changes
  });
  ASSERT_EQ(b.sink.events.size(), 1u);
  // The copy's own view, as the other new shots are announced.
  EXPECT_EQ(b.sink.events[0].name, "shot-added");
  auto payload = parse_json_strict(b.sink.events[0].payload);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->at("id"), view->id);
  EXPECT_EQ(payload->at("source"), "edit");
  // The log line counts one area, not the two that were passed, because the tiny one was skipped.
  const std::string line = "Розмиття: скрін 0123456789abcdef → копія " + view->id + " (1 ділянок)";
  EXPECT_NE(test::read_text(ocr_log_path()).find(line), std::string::npos);

  // Blurring the copy again makes a further copy.
  auto again = b.run(areas, view->id);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(again->id, view->id);
}

TEST(BlurRegion, Failures) {
  // 0.01 of a 90 × 60 picture is under one pixel each way, so this area never reaches 3 × 3.
  const std::vector<Area> tiny = {{0.5, 0.5, 0.01, 0.01}};
  const std::vector<Area> half = {{0, 0, 0.5, 0.5}};
  {
    SCOPED_TRACE("unknown shot");
    Blur b;
    EXPECT_EQ(b.run(half, "ffffffffffffffff").error(), "ERR:not_found");
  }
  {
    SCOPED_TRACE("no area of 3 × 3 pixels, and none at all");
    Blur b;
    EXPECT_EQ(b.run(tiny).error(), "ERR:blur_area");
    EXPECT_EQ(b.run({}).error(), "ERR:blur_area");
  }
  {
    SCOPED_TRACE("the file cannot be read: decoded before the areas are looked at");
    Blur b;
    std::filesystem::remove(b.source.path);
    // With the file missing, even an empty area list fails with ERR:blur| rather than
    // ERR:blur_area, which shows that decoding comes first.
    auto r = b.run({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("ERR:blur|", 0), 0u) << r.error();
    test::write_text(b.source.path, "garbage");
    EXPECT_EQ(b.run(half).error().rfind("ERR:blur|", 0), 0u);
    std::filesystem::remove(b.source.path);
    // A FIFO with no writer would block an open for reading. The expected error names it as not an
    // ordinary file, returned without waiting.
    ASSERT_EQ(::mkfifo(b.source.path.c_str(), 0600), 0);  // answered at once, not waited on
    EXPECT_EQ(b.run(half).error(), "ERR:blur|не звичайний файл: канал (FIFO)");
  }
  {
    SCOPED_TRACE("one colour: the copy equals the shot");
    // Every byte is 200, so averaging leaves the picture as it was and the copy would repeat the
    // source.
    Blur b(Image(40, 40, std::vector<std::uint8_t>(40 * 40 * 4, 200)));
    EXPECT_EQ(b.run(half).error(), "ERR:blur_exists");
  }
  {
    SCOPED_TRACE("adding fails");
    Blur b;
    test::with_state(b.lib, [](LibraryState& s) {
      // The temporary trigger aborts every insert into shots, and its message comes back from
      // blur_region unchanged.
      ASSERT_TRUE(s.db.exec("CREATE TEMP TRIGGER no BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'disk is full'); END;").ok());
    });
    EXPECT_EQ(b.run(half).error(), "disk is full");
  }
  {
    SCOPED_TRACE("the copy's file cannot be written (a full disk)");
    Blur b;
    Result<ShotView> r = err("not run");
    {
      // The limit is released when this block ends, so the checks below run with normal file sizes
      // again.
      test::FileSizeLimit full(1024);  // the copy's PNG is larger
      r = b.run(half);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(b.sink.events.empty());
    test::with_state(b.lib, [](LibraryState& s) { EXPECT_EQ(s.shots.size(), 1u); });
    // Nothing of the copy stays: no picture, no ".part" file, no thumbnail.
    std::vector<std::string> left;
    const std::filesystem::path library = std::filesystem::path(b.source.path).parent_path();
    // Every PNG, JPEG or .part file under the library other than the source counts as a leftover
    // of the failed copy.
    for (const auto& e : std::filesystem::recursive_directory_iterator(library))
      if (const auto ext = e.path().extension();
          e.path() != b.source.path && (ext == ".png" || ext == ".part" || ext == ".jpg"))
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
  {
    SCOPED_TRACE("poisoned lock");
    Blur b;
    // Throwing while the guard is held poisons the library lock, and later calls report it instead
    // of proceeding.
    try {
      auto g = lock_library(b.lib);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(b.run(half).error(), "poisoned lock: another task failed inside");
  }
}

TEST(BlurRegion, HeldPictureServesOneSaveOfItsOwnUnchangedFile) {
  const std::vector<Area> half = {{0, 0, 0.5, 0.5}};
  const std::string other_id = "fedcba9876543210";
  struct Case {
    const char* what;
    // Each case changes the held picture or the file between blur_prepare and the save. held_used
    // says whether the save may still use the held picture.
    std::function<void(Blur&, HeldBlurPicture&)> between;  // after the decode, before the save
    bool held_used;
  };
  const Case cases[] = {
      {"unchanged", [](Blur&, HeldBlurPicture&) {}, true},
      {"released", [](Blur& b, HeldBlurPicture& h) { h.release(b.source.id); }, false},
      {"another shot's release", [&](Blur&, HeldBlurPicture& h) { h.release(other_id); }, true},
      {"already taken by a save", [](Blur& b, HeldBlurPicture& h) { (void)h.take(b.source.id, b.source.path); }, false},
      {"another shot prepared since",
       [&](Blur& b, HeldBlurPicture& h) { h.prepare(other_id, b.source.path); }, false},
      {"the file replaced by another of the same size",
       [](Blur& b, HeldBlurPicture&) {
         // A new file of the same size replaces the source. The held picture must therefore be
         // matched on more than the byte count.
         const std::string bytes = test::read_text(b.source.path);
         std::filesystem::remove(b.source.path);
         test::write_text(b.source.path, std::string(bytes.size(), 'x'));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blur b;
    HeldBlurPicture held;
    ASSERT_TRUE(blur_prepare(b.lib, held, b.source.id).ok());
    c.between(b, held);
    // The file no longer decodes: a save that reads it fails, one that uses
    // the held picture makes the right copy.
    spoil_in_place(b.source.path);
    auto view = b.run(half, b.source.id, &held);
    if (!c.held_used) {
      ASSERT_FALSE(view.ok());
      EXPECT_EQ(view.error().rfind("ERR:blur|", 0), 0u) << view.error();
      continue;
    }
    ASSERT_TRUE(view.ok()) << view.error();
    Image expected = b.picture;
    blur_areas(expected, half);
    auto stored = decode_image_file(view->path);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->pixels, expected.pixels);
    // One save only: the next one reads the file again.
    EXPECT_EQ(b.run({{0.5, 0.5, 0.5, 0.5}}, b.source.id, &held).error().rfind("ERR:blur|", 0), 0u);
  }
  {
    SCOPED_TRACE("a file that cannot be decoded holds nothing; an unknown shot is not found");
    Blur b;
    HeldBlurPicture held;
    test::write_text(b.source.path, "garbage");
    // blur_prepare succeeds even when the file does not decode; it simply holds nothing for that
    // shot.
    ASSERT_TRUE(blur_prepare(b.lib, held, b.source.id).ok());
    EXPECT_FALSE(held.take(b.source.id, b.source.path).has_value());
    EXPECT_EQ(blur_prepare(b.lib, held, "ffffffffffffffff").error(), "ERR:not_found");
  }
}

TEST(BlurRegion, HeldPictureAndAFullDisk) {
  // Decoded ahead, the save still fails whole on a full disk, and the retry
  // once space returns reads the file again and stores the copy.
  const std::vector<Area> half = {{0, 0, 0.5, 0.5}};
  Blur b;
  HeldBlurPicture held;
  ASSERT_TRUE(blur_prepare(b.lib, held, b.source.id).ok());
  Result<ShotView> r = err("not run");
  {
    test::FileSizeLimit full(1024);
    // The failed save still consumes the held picture, as the take below shows. The retry then
    // decodes the unspoiled file and succeeds.
    r = b.run(half, b.source.id, &held);
  }
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(b.sink.events.empty());
  test::with_state(b.lib, [](LibraryState& s) { EXPECT_EQ(s.shots.size(), 1u); });
  EXPECT_FALSE(held.take(b.source.id, b.source.path).has_value());
  auto again = b.run(half, b.source.id, &held);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(b.sink.events.size(), 1u);
}

TEST(BlurRegion, NothingStoredOrAnnouncedOnFailure) {
  // One save fails for a too-small area and one for an unknown id. Neither may add a shot or send
  // an event.
  Blur b;
  (void)b.run({{0.5, 0.5, 0.01, 0.01}});
  (void)b.run({{0, 0, 1, 1}}, "ffffffffffffffff");
  EXPECT_TRUE(b.sink.events.empty());
  test::with_state(b.lib, [](LibraryState& s) { EXPECT_EQ(s.shots.size(), 1u); });
}

}  // namespace
}  // namespace mir
