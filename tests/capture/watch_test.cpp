/*
 * Tests the clipboard capture path. take_clipboard_picture first decides whether a change should
 * be read at all, then reads it through the watcher with retries and names the application in
 * front. store_clipboard_picture adds the result to the library and announces it, and
 * clipboard_watch_loop runs both steps for each change. The fixture uses a fixed clock, records
 * sleeps and counts app-name calls, so retries and call order can be checked without any waiting.
 * Further tests cover the header-only pixel count, and a sink that proves a large picture does not
 * hold back the small ones copied after it.
 */
#include "capture/watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "capture/ignore.h"
#include "capture/picture.h"
#include "image/bmp.h"
#include "image/encode.h"
#include "image/helpers.h"
#include "library/recognition_wake.h"
#include "library/views.h"
#include "support/fakes.h"
#include "support/intake_fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {

using namespace std::chrono_literals;
using test::FakeClipboardWatcher;
using test::LibraryFixture;
using test::RecordingSink;

// Builds a successful PNG read of the given picture with no error text.
ClipboardRead png_read(const Image& picture) {
  return ClipboardRead{ClipboardRead::Kind::Picture, PictureFormat::Png, encode_png(picture).value(), {}};
}
// A read whose owner did not answer; the capture path retries this kind.
ClipboardRead failed_read() { return ClipboardRead{ClipboardRead::Kind::Failed, {}, {}, "no answer"}; }
// A change that holds no picture; the capture path does not retry this kind.
ClipboardRead text_only() { return ClipboardRead{ClipboardRead::Kind::NoPicture, {}, {}, {}}; }

struct Capture : ::testing::Test {
  LibraryFixture fx;
  SharedLibrary lib = fx.share();
  RecordingSink events;
  FakeClipboardWatcher watcher;
  // The fixed clock value that deps hands out; the deadline tests below are set relative to it.
  std::int64_t now = 1'000'000;
  std::vector<std::chrono::milliseconds> sleeps;
  int app_names = 0;
  std::string app = "Firefox";
  // Clock, sleep and app-name hooks. Sleeps are only recorded, so retry delays cost no time and
  // can be compared.
  CaptureDeps deps{[this] { return now; }, [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); },
                   [this] {
                     ++app_names;
                     return app;
                   }};

  Capture() { ignore_clipboard_from(0); }  // no own write pending

  // The default change has id 7, and its false flag marks it as not coming from the program's own
  // owner window.
  std::optional<CapturedPicture> take(ClipboardChange change = {7, false}) {
    return take_clipboard_picture(lib, watcher, change, deps);
  }
  // Takes the change and stores what it gives.
  void handle(ClipboardChange change = {7, false}) {
    if (auto p = take(change)) store_clipboard_picture(lib, events, std::move(*p));
  }
  // Throws while holding the library lock, so the lock is left poisoned for the next locker.
  void poison() {
    try {
      auto guard = lock_library(lib);
      throw std::runtime_error("failing inside");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(Capture, APictureBecomesAClipboardShotAnnouncedToAllWindows) {
  (void)take_ocr_wake();
  const Image picture = test::pattern_image(9, 7);
  watcher.results = {png_read(picture)};
  handle();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].name, "shot-added");
  // An empty target means the event goes to every window.
  EXPECT_EQ(events.events[0].target, "");
  auto payload = parse_json_strict(events.events[0].payload).value();
  EXPECT_EQ(payload["source"], "clipboard");
  EXPECT_EQ(payload["app"], "Firefox");
  EXPECT_EQ(payload["width"], 9);
  EXPECT_TRUE(take_ocr_wake());
  EXPECT_TRUE(sleeps.empty());  // read at once
  test::with_state(lib, [&](LibraryState& s) {
    ASSERT_EQ(s.shots.size(), 1u);
    EXPECT_EQ(s.shots[0].source, "clipboard");
  });

  // The same picture again: a duplicate, nothing announced.
  handle();
  EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(Capture, ABitmapOwnerKeepsItsAlpha) {
  // 2 × 1, 32-bit uncompressed V5 with alpha mask 0xFF000000 and zero colour masks.
  std::vector<uint8_t> dib(124 + 8, 0);
  test::put_le32(dib, 0, 124);
  test::put_le32(dib, 4, 2);
  test::put_le32(dib, 8, 1);
  test::put_le16(dib, 12, 1);
  test::put_le16(dib, 14, 32);
  test::put_le32(dib, 52, 0xFF000000u);
  const uint8_t px[8] = {10, 20, 30, 128, 40, 50, 60, 0};  // B, G, R, A
  std::copy(px, px + 8, dib.begin() + 124);
  // A 14-byte file header: "BM", the total size, and the pixel offset 14 + 124 = 138.
  std::vector<uint8_t> head(14, 0);
  head[0] = 'B', head[1] = 'M';
  test::put_le32(head, 2, 14 + dib.size());
  test::put_le32(head, 10, 14 + 124);
  std::string bytes(head.begin(), head.end());
  bytes.append(dib.begin(), dib.end());
  // The same bitmap is offered once with its file header and once as a bare DIB; both must decode
  // alike.
  for (const std::string& form : {bytes, std::string(dib.begin(), dib.end())}) {
    watcher.results = {ClipboardRead{ClipboardRead::Kind::Picture, PictureFormat::Bmp, form, {}}};
    auto p = take();
    ASSERT_TRUE(p);
    auto picture = decode_clipboard_picture(p->format, p->bytes);
    ASSERT_TRUE(picture.ok()) << picture.error();
    // Each pixel's B and R bytes are swapped into RGBA order, and alpha is kept as it was: 128 for
    // the first pixel and 0 for the second.
    EXPECT_EQ(picture->pixels, (std::vector<uint8_t>{30, 20, 10, 128, 60, 50, 40, 0}));
  }
}

TEST_F(Capture, TextOnlyIsNotRetriedAndNothingIsAnnounced) {
  watcher.results = {text_only()};
  handle();
  EXPECT_EQ(watcher.reads.size(), 1u);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(events.events.empty());
}

TEST_F(Capture, FailedAttemptsAreRetriedFourTimesThenDroppedSilently) {
  struct Case {
    std::string name;
    std::deque<ClipboardRead> results;
    std::size_t reads;
    bool shot;
  };
  const Image picture = test::pattern_image(5, 5, 3);
  // 123 zero bytes are one short of a 124-byte V5 header, so this "picture" can never be decoded.
  const ClipboardRead short_block{ClipboardRead::Kind::Picture, PictureFormat::Bmp, std::string(123, '\0'), {}};
  const Case cases[] = {
      {"never answers", {failed_read()}, 4, false},
      {"a bitmap block shorter than its header", {short_block}, 4, false},
      {"answers on the third attempt", {failed_read(), short_block, png_read(picture)}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watcher.results = c.results;
    watcher.reads.clear();
    sleeps.clear();
    auto p = take();
    EXPECT_EQ(watcher.reads.size(), c.reads);
    // Attempts are 250 ms apart with no sleep after the last one, so 4 reads give 3 sleeps and 3
    // reads give 2.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(c.reads - 1, 250ms));
    EXPECT_EQ(p.has_value(), c.shot);
  }
  // Three cases give three names, including the two cases that end with no shot.
  EXPECT_EQ(app_names, 3);  // once per change, after the first answer
  EXPECT_TRUE(events.events.empty());
}

// An owner replaced while the application in front was being named answered
// with the next picture, and the change's own picture was lost.
TEST_F(Capture, TheOwnerIsAskedBeforeTheApplicationInFrontIsNamed) {
  const Image first = test::pattern_image(6, 6, 1), next = test::pattern_image(6, 6, 2);
  watcher.results = {png_read(first)};
  deps.app_name = [&] {
    ++app_names;
    watcher.results = {png_read(next)};  // the next copy takes the clipboard meanwhile
    return app;
  };
  auto p = take();
  ASSERT_TRUE(p);
  EXPECT_EQ(watcher.reads.size(), 1u);
  EXPECT_EQ(app_names, 1);
  EXPECT_EQ(p->app, "Firefox");
  // The bytes must be the first picture's, because the owner was read before app_name replaced the
  // watcher's answer.
  EXPECT_TRUE(p->bytes == png_read(first).bytes) << "the next copy's picture was taken";
}

TEST_F(Capture, APictureThatCannotBeDecodedIsDroppedSilently) {
  ClipboardRead broken = png_read(test::pattern_image(5, 5));
  broken.bytes.resize(broken.bytes.size() / 2);
  ClipboardRead huge = png_read(test::pattern_image(1, 1));
  // Offset 16 is the IHDR width field of a PNG, just after the signature and the chunk's length
  // and type.
  test::put_be32(huge.bytes, 16, 70000);  // a side beyond the image limits (CRC aside)
  for (const auto& read : {broken, huge}) {
    watcher.results = {read};
    handle();
  }
  EXPECT_TRUE(events.events.empty());
  test::with_state(lib, [](LibraryState& s) { EXPECT_TRUE(s.shots.empty()); });
}

TEST_F(Capture, OwnCopiesTheDeadlineAndTheSwitchKeepTheClipboardUnread) {
  watcher.results = {png_read(test::pattern_image(4, 4))};
  EXPECT_FALSE(take({7, true}));  // the program's own owner window
  ignore_clipboard_from(now - kClipboardIgnoreMs + 1);  // deadline = now + 1
  EXPECT_FALSE(take());
  // A skipped change is neither read nor used to name the application.
  EXPECT_TRUE(watcher.reads.empty());
  EXPECT_EQ(app_names, 0);

  ignore_clipboard_from(now - kClipboardIgnoreMs);  // deadline = now: handled
  EXPECT_TRUE(take());

  // Turning capture off also stops the read, even though the deadline has now passed.
  test::with_state(lib, [](LibraryState& s) { s.settings.capture = false; });
  watcher.reads.clear();
  app_names = 0;
  EXPECT_FALSE(take());
  EXPECT_TRUE(watcher.reads.empty());
  EXPECT_EQ(app_names, 0);
}

// A poisoned lock does not stop the read, because the capture setting counts as on; storing then
// fails and sends one capture-error event.
TEST_F(Capture, APoisonedLockCountsAsOnButStoringReportsIt) {
  watcher.results = {png_read(test::pattern_image(4, 4))};
  poison();
  handle();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].name, "capture-error");
  // The payload is the error text as a JSON string.
  EXPECT_EQ(events.events[0].payload, "\"poisoned lock: another task failed inside\"");
}

TEST_F(Capture, AFailedAddIsReportedWithItsText) {
  // A library folder that does not exist makes the add fail.
  test::with_state(lib, [&](LibraryState& s) { s.library = fx.dir() / "no-such-folder"; });
  watcher.results = {png_read(test::pattern_image(4, 4))};
  handle();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].name, "capture-error");
  // Only a non-empty JSON string is checked, since the exact text comes from the failing file
  // operation.
  EXPECT_NE(events.events[0].payload, "\"\"");
}

TEST_F(Capture, TheLoopReportsOneErrorWithoutAClipboard) {
  int opened = 0;
  OpenClipboardWatcher no_display = [&]() -> Result<std::unique_ptr<ClipboardWatcher>> {
    ++opened;
    return err("no X display: DISPLAY is not set");
  };
  // When the watcher cannot be opened, the loop returns after one attempt and one event instead of
  // trying again.
  clipboard_watch_loop(events, lib, no_display, deps);
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].name, "capture-error");
  EXPECT_EQ(events.events[0].payload, "\"no X display: DISPLAY is not set\"");
}

// The loop owns the watcher it opens; this one hands its calls on.
struct Borrowed : ClipboardWatcher {
  ClipboardWatcher& to;
  explicit Borrowed(ClipboardWatcher& w) : to(w) {}
  std::optional<ClipboardChange> next_change() override { return to.next_change(); }
  ClipboardRead read_picture(const ClipboardChange& c) override { return to.read_picture(c); }
};

TEST_F(Capture, TheLoopStoresEveryChangeInOrderBeforeItEnds) {
  for (std::uint32_t i = 1; i <= 5; ++i) {
    watcher.changes.push_back({i, false});
    watcher.results.push_back(png_read(test::pattern_image(6, 6, i)));
  }
  watcher.results.push_back(text_only());
  clipboard_watch_loop(events, lib, [&]() -> Result<std::unique_ptr<ClipboardWatcher>> {
    return std::unique_ptr<ClipboardWatcher>(new Borrowed(watcher));
  }, deps);
  // Changes are read in the order the watcher gave them, and each is read exactly once.
  EXPECT_EQ(watcher.reads, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(events.events.size(), 5u);
  test::with_state(lib, [&](LibraryState& s) {
    ASSERT_EQ(s.shots.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
      auto payload = parse_json_strict(events.events[i].payload).value();
      EXPECT_EQ(payload["id"], s.shots[i].id.str());  // announced in the order of the changes
    }
  });
}

// Announcements from both storing threads. The large picture's announcement
// waits until the small ones copied after it have been announced: stored one
// after another they never would be, and it gives up after a minute.
class LanesSink : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    // Events other than shot-added are ignored, so only announcements are counted.
    if (event != "shot-added") return {};
    auto width = parse_json_strict(payload).value()["width"].get<std::uint32_t>();
    std::unique_lock hold(mutex_);
    if (width == kLargeWidth) {
      // The large picture's announcement waits up to one minute until two small widths are
      // recorded; small_first tells whether that happened or the wait ran out.
      small_first = announced_.wait_for(hold, std::chrono::minutes(1), [&] { return widths.size() == 2; });
    }
    widths.push_back(width);
    // Wakes a waiting large announcement each time a width is added.
    announced_.notify_all();
    return {};
  }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }

  static constexpr std::uint32_t kLargeWidth = 4096;
  std::vector<std::uint32_t> widths;
  bool small_first = false;

 private:
  // Guards widths and small_first, since the storing threads call emit at the same time.
  std::mutex mutex_;
  std::condition_variable announced_;
};

TEST_F(Capture, ALargePictureDoesNotHoldUpTheSmallOnesCopiedAfterIt) {
  // One colour compresses to a small PNG; its 16.8 Mpx are past the limit.
  const Image large(LanesSink::kLargeWidth, 4097, std::vector<std::uint8_t>(std::size_t{4096} * 4097 * 4, 90));
  ASSERT_GT(std::uint64_t{large.width} * large.height, kLargePicturePixels);
  for (std::uint32_t i = 1; i <= 3; ++i) watcher.changes.push_back({i, false});
  watcher.results = {png_read(large), png_read(test::pattern_image(6, 6, 1)), png_read(test::pattern_image(7, 6, 2))};
  // The header gives 4096 × 4097 = 16,781,312 pixels without decoding the 67 MB of pixels.
  EXPECT_EQ(clipboard_picture_pixels(PictureFormat::Png, watcher.results[0].bytes), 4096u * 4097u);
  LanesSink sink;
  clipboard_watch_loop(sink, lib, [&]() -> Result<std::unique_ptr<ClipboardWatcher>> {
    return std::unique_ptr<ClipboardWatcher>(new Borrowed(watcher));
  }, deps);
  EXPECT_TRUE(sink.small_first);
  // The small pictures are announced in their copy order and the large one last, although it was
  // copied first.
  EXPECT_EQ(sink.widths, (std::vector<std::uint32_t>{6, 7, 4096}));  // the small ones in their order
  test::with_state(lib, [&](LibraryState& s) { EXPECT_EQ(s.shots.size(), 3u); });
}

// clipboard_picture_pixels reads only the size fields and returns 0 when it cannot find them.
TEST(ClipboardPicture, PixelsAreToldFromTheHeaderAlone) {
  const Image picture = test::pattern_image(30, 20);
  const std::string png = encode_png(picture).value();
  const std::string bmp = encode_bmp_v5(picture).value();
  struct Case {
    const char* name;
    PictureFormat format;
    std::string bytes;
    std::uint64_t pixels;
  };
  const Case cases[] = {
      {"PNG", PictureFormat::Png, png, 600},
      {"PNG cut in its header", PictureFormat::Png, png.substr(0, 20), 0},
      {"not a PNG", PictureFormat::Png, "GIF89a, nothing like IHDR at all", 0},
      {".bmp file", PictureFormat::Bmp, bmp, 600},
      {"bare DIB", PictureFormat::Bmp, bmp.substr(14), 600},
      {"bitmap cut short", PictureFormat::Bmp, bmp.substr(0, 20), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboard_picture_pixels(c.format, c.bytes), c.pixels) << c.name;
}

}  // namespace
}  // namespace mir
