/*
 * Tests for add_shot and its helpers, run against a fresh library from LibraryFixture, either
 * through the state directly or through the SharedLibrary form. Each test feeds generated pixel
 * buffers and then checks what was left behind: the PNG in the library folder, its thumbnail, the
 * database row, the fingerprint and the in-memory state. Failures are forced in several ways:
 * SQLite triggers that abort inserts, a file size limit, a killed child process, and a lock
 * poisoned by a throwing thread. The checks then confirm that no partial files or state remain.
 * Start-up clean-up is covered through finish_interrupted_adds and remove_stray_thumbnails.
 */
#include "library/add_shot.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "image/decode.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "util/dir_index.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;

// Builds a w*h*4 byte buffer where byte i is (i*7 + seed) mod 256, so the same seed always gives
// the same picture and a different seed a different one. For example, seed 1 starts 1, 8, 15.
std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return px;
}

// Counts only regular files, so subfolders such as .mirelanta do not add to the total.
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(AddShot, StoresFileThumbnailRowFingerprintAndRecord) {
  LibraryFixture f;
  auto& s = f.state();
  auto result = add_shot(s, 40, 30, pixels(40, 30, 1), "Firefox", "clipboard", std::nullopt);
  ASSERT_EQ(result.kind, AddShotResult::Kind::Added) << result.error;
  const ShotView& v = *result.view;
  EXPECT_EQ(v.id.size(), 16u);
  // A clipboard shot with auto OCR on gets ocr 3; edited copies and auto_ocr off give 0 in the
  // tests below.
  EXPECT_EQ(v.ocr, 3);
  EXPECT_EQ(v.width, 40u);
  EXPECT_TRUE(fs::path(v.path).filename().string().ends_with(".png"));
  EXPECT_EQ(fs::path(v.path).parent_path(), f.library());
  auto decoded = decode_image_file(v.path);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->pixels, pixels(40, 30, 1));
  EXPECT_EQ(v.bytes, fs::file_size(v.path));
  EXPECT_TRUE(fs::exists(v.thumb));
  EXPECT_EQ(s.shots.size(), 1u);
  EXPECT_TRUE(s.fingerprints.contains(v.id));
  EXPECT_TRUE(s.paths.contains(v.path));
  ASSERT_TRUE(load_library(s).ok());  // the row and the fingerprint are in the database
  EXPECT_EQ(s.shots.size(), 1u);
  EXPECT_TRUE(s.fingerprints.contains(v.id));
}

TEST(AddShot, DuplicatesDamagedBuffersAndNamesInTheSameSecond) {
  LibraryFixture f;
  auto& s = f.state();
  auto first = add_shot(s, 8, 8, pixels(8, 8, 1), "a", "clipboard", std::nullopt);
  ASSERT_EQ(first.kind, AddShotResult::Kind::Added);
  // A known picture is a duplicate even when its buffer is too short for its size.
  EXPECT_EQ(add_shot(s, 8, 8, pixels(8, 8, 1), "a", "clipboard", std::nullopt).kind,
            AddShotResult::Kind::Duplicate);
  // A 9x9 size needs 324 bytes but the buffer has 256, yet the result is still Duplicate, so the
  // known-picture check wins over the size check.
  EXPECT_EQ(add_shot(s, 9, 9, pixels(8, 8, 1), "a", "clipboard", std::nullopt).kind,
            AddShotResult::Kind::Duplicate);
  // Seed 2 is a new picture; with one byte removed it has 255 of the 256 bytes an 8x8 needs, so it
  // fails as damaged.
  auto short_buf = pixels(8, 8, 2);
  short_buf.pop_back();
  auto damaged = add_shot(s, 8, 8, short_buf, "a", "clipboard", std::nullopt);
  EXPECT_EQ(damaged.kind, AddShotResult::Kind::Failed);
  EXPECT_EQ(damaged.error, "пошкоджене зображення");
  // At 2^32-1 on each side, width*height*4 is far beyond any buffer; the size check must still
  // report damage and not wrap around to accept the 16-byte buffer.
  auto overflow = add_shot(s, 0xFFFFFFFF, 0xFFFFFFFF, pixels(2, 2, 3), "a", "clipboard", std::nullopt);
  EXPECT_EQ(overflow.error, "пошкоджене зображення");
  // A longer buffer is accepted; its surplus only changes the digest.
  auto longer = pixels(8, 8, 1);
  longer.push_back(0);
  auto second = add_shot(s, 8, 8, longer, "a", "edit", std::string("Blur"));
  ASSERT_EQ(second.kind, AddShotResult::Kind::Added);
  EXPECT_EQ(second.view->ocr, 0);  // edited copies are not queued
  EXPECT_EQ(second.view->title, std::optional<std::string>("Blur"));
  std::string a = fs::path(first.view->path).stem().string();
  std::string b = fs::path(second.view->path).stem().string();
  // The suffix is checked only when the second stem is longer; if the clock passed into a new
  // second the names differ without a suffix.
  if (b.size() > a.size()) {
    EXPECT_EQ(b, a + "_2");  // the same second: the next free name
  }
}

TEST(AddShot, AutoOcrOffQueuesNothing) {
  LibraryFixture f;
  f.state().settings.auto_ocr = false;
  auto r = add_shot(f.state(), 4, 4, pixels(4, 4, 9), "a", "clipboard", std::nullopt);
  EXPECT_EQ(r.view->ocr, 0);
}

TEST(AddShot, FailedRowWriteLeavesNoFilesAndTheSamePictureCanComeAgain) {
  LibraryFixture f;
  auto& s = f.state();
  // The TEMP trigger lives only on the fixture's connection and makes every shots insert abort
  // with the text that add_shot must pass back verbatim.
  f.sql("CREATE TEMP TRIGGER no_rows BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  auto r = add_shot(s, 16, 16, pixels(16, 16, 4), "a", "clipboard", std::nullopt);
  ASSERT_EQ(r.kind, AddShotResult::Kind::Failed);
  EXPECT_EQ(r.error, "disk full");
  EXPECT_EQ(files_in(f.library()), 0u);
  EXPECT_EQ(files_in(f.library() / ".mirelanta" / "thumbs"), 0u);
  EXPECT_TRUE(s.shots.empty());
  EXPECT_TRUE(s.digests.empty());
  EXPECT_FALSE(s.db.in_transaction());
  f.sql("DROP TRIGGER no_rows");
  // Succeeding here shows the failed attempt left no remembered digest that would mark the picture
  // as a duplicate.
  EXPECT_EQ(add_shot(s, 16, 16, pixels(16, 16, 4), "a", "clipboard", std::nullopt).kind,
            AddShotResult::Kind::Added);
}

// Pixels that do not compress: the PNG is larger than the pixels.
std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t x = 12345;
  // A fixed-seed linear congruential sequence keeping the top byte of each step, so the noise is
  // identical on every run.
  for (auto& b : px) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  return px;
}

// A file size limit: the PNG (800 KB) cannot be written, the thumbnail
// (made meanwhile, a few KB) can; it must not stay behind.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that writing past the limit makes the write fail with an error instead
  // of ending the process; only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the previous limit and signal handler so later tests can write freely.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(AddShot, AFailedPictureWriteLeavesNeitherFileNorThumbnail) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared form" : "locked form");
    LibraryFixture f;
    const fs::path library = f.library();
    // r is declared outside the block so the limit is lifted at the closing brace, before the
    // checks run and before the fixture is torn down.
    AddShotResult r;
    {
      // 64 KiB against 2000*100*4 = 800,000 bytes of noise, so the PNG write is certain to fail
      // while the small thumbnail fits.
      FileSizeLimit limit(64 << 10);
      if (shared) {
        SharedLibrary lib = f.share();
        r = add_shot(lib, 2000, 100, noise(2000, 100), "a", "clipboard", std::nullopt);
      } else {
        r = add_shot(f.state(), 2000, 100, noise(2000, 100), "a", "clipboard", std::nullopt);
      }
    }
    ASSERT_EQ(r.kind, AddShotResult::Kind::Failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(files_in(library), 0u);
    EXPECT_EQ(files_in(library / ".mirelanta" / "thumbs"), 0u);
  }
}

TEST(AddShot, LostThumbnailFolderIsMadeAgainAndFailedFingerprintIsIgnored) {
  LibraryFixture f;
  auto& s = f.state();
  fs::remove_all(f.library() / ".mirelanta" / "thumbs");
  // Every fingerprint insert aborts, so the add must succeed without a fingerprint instead of
  // failing.
  f.sql("CREATE TEMP TRIGGER no_phash BEFORE INSERT ON phash BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto r = add_shot(s, 700, 20, pixels(700, 20, 5), "a", "clipboard", std::nullopt);
  ASSERT_EQ(r.kind, AddShotResult::Kind::Added);
  EXPECT_TRUE(fs::exists(r.view->thumb));
  EXPECT_FALSE(s.fingerprints.contains(r.view->id));
}

// The files an add may leave in the library folder, by kind.
struct FolderContents {
  std::vector<fs::path> pictures, parts, others;
};
// Sorts the library folder's regular files by suffix into pictures, .part leftovers and anything
// else.
FolderContents contents(const fs::path& library) {
  FolderContents c;
  for (const auto& e : fs::directory_iterator(library)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.ends_with(".png")) c.pictures.push_back(e.path());
    else if (name.ends_with(".part")) c.parts.push_back(e.path());
    else c.others.push_back(e.path());
  }
  return c;
}

// A process killed anywhere inside adding leaves, after the next start's
// clean-up, a complete shot or nothing: every row has its decodable picture and
// every picture its row.
TEST(AddShot, AKilledAddLeavesACompleteShotOrNothing) {
  LibraryFixture f;
  std::uint32_t seed = 1;
  // Each of 16 rounds forks a child that adds pictures until it is killed, all into the same
  // library.
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t first = seed;
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child builds its own state and database connection instead of using the fixture's; exit
    // codes 2 and 3 mark a failed open or load.
    if (pid == 0) {
      ::close(progress[0]);
      LibraryState s;
      s.library = f.library();
      s.settings = default_settings();
      auto db = open_database(f.library() / ".mirelanta" / "library.db");
      if (!db) _exit(2);
      s.db = std::move(db).value();
      if (!load_library(s)) _exit(3);
      // Each i gives a distinct picture: the seed takes its low byte and bytes 0 and 1 hold bits 8
      // to 23. For example, i=300 gives seed 44, px[0]=1, px[1]=0. Seeds move by 100000 per round,
      // so rounds never repeat a picture.
      for (std::uint32_t i = first;; ++i) {
        auto px = pixels(200, 150, static_cast<std::uint8_t>(i));
        px[0] = static_cast<std::uint8_t>(i >> 8), px[1] = static_cast<std::uint8_t>(i >> 16);
        (void)add_shot(s, 200, 150, std::move(px), "a", "clipboard", std::nullopt);
        (void)!::write(progress[1], "+", 1);
      }
    }
    ::close(progress[1]);
    // After the first add of the round, at a moment that moves through the next ones.
    pollfd p{progress[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no add finished";
    // The delay is (round*3779) mod 25000 microseconds: round 1 waits 3779, round 7 waits 1453.
    // This moves the kill point across different stages of the adds.
    usleep(static_cast<useconds_t>((round * 3779) % 25000));
    kill(pid, SIGKILL);
    ::close(progress[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit would mean the child failed during setup (codes 2 or 3), not that it was
    // killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the adding process ended by itself: " << status;
    seed += 100000;
  }
  LibraryState& s = f.state();
  ASSERT_TRUE(load_library(s).ok());
  // Parent runs the start-up recovery; the stray-thumbnail pass is given a time ahead of now by
  // DirIndex::kSettleNs converted from nanoseconds to milliseconds.
  finish_interrupted_adds(s);
  (void)remove_stray_thumbnails(s, now_ms() + DirIndex::kSettleNs / 1'000'000);
  FolderContents c = contents(f.library());
  EXPECT_TRUE(c.parts.empty()) << c.parts.size() << " .part files left";
  // Thumbnails too: one per shot, none without a shot, none half-written.
  std::set<std::string> thumbs, want;
  for (const auto& e : fs::directory_iterator(f.library() / ".mirelanta" / "thumbs"))
    thumbs.insert(e.path().filename().string());
  for (const Record& r : s.shots) want.insert(r.id + ".jpg");
  EXPECT_EQ(thumbs, want);
  EXPECT_GT(s.shots.size(), 0u);
  // Every row must have one decodable 200-wide picture whose size matches the stored byte count,
  // and there must be no extra pictures.
  EXPECT_EQ(c.pictures.size(), s.shots.size());
  for (const Record& r : s.shots) {
    auto decoded = decode_image_file(r.path);
    ASSERT_TRUE(decoded.ok()) << r.path << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 200u);
    EXPECT_EQ(r.bytes, fs::file_size(r.path));
  }
}

TEST(AddShot, TheStartFinishesCommittedAddsAndRemovesTheRestOfItsOwnLeftovers) {
  LibraryFixture f;
  LibraryState& s = f.state();
  auto added = add_shot(s, 8, 8, pixels(8, 8, 1), "a", "clipboard", std::nullopt);
  ASSERT_EQ(added.kind, AddShotResult::Kind::Added);
  // Cut short after the commit: the picture still has its temporary name.
  const fs::path shot = added.view->path;
  // Renaming the committed picture back to .part recreates the state of an add cut short after the
  // database commit.
  fs::rename(shot, shot.string() + ".part");
  // This name follows the library's own naming pattern but has no row, so recovery deletes it; the
  // foreign name below does not follow the pattern and must be kept.
  const fs::path lost = f.library() / "2024-01-02_03-04-05_7.png.part";   // never committed
  const fs::path foreign = f.library() / "holiday.png.part";              // a download, not ours
  test::write_text(lost, "half");
  test::write_text(foreign, "half");
  ASSERT_TRUE(load_library(s).ok());
  finish_interrupted_adds(s);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(shot.string() + ".part"));
  EXPECT_FALSE(fs::exists(lost));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(decode_image_file(shot)->pixels, pixels(8, 8, 1));
}

TEST(AddShot, TheSharedFormAddsOnceWhenTwoThreadsBringTheSamePicture) {
  LibraryFixture f;
  const fs::path library = f.library();
  SharedLibrary lib = f.share();
  std::vector<AddShotResult> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = add_shot(lib, 300, 200, pixels(300, 200, 7), "a", "browser", std::nullopt); });
  for (auto& t : threads) t.join();
  int added = 0, duplicates = 0;
  for (const auto& r : results) {
    added += r.kind == AddShotResult::Kind::Added;
    duplicates += r.kind == AddShotResult::Kind::Duplicate;
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(duplicates, 3);
  FolderContents c = contents(library);
  EXPECT_EQ(c.pictures.size(), 1u);
  EXPECT_TRUE(c.parts.empty());
  // lock_library returns a guard; the double dereference reaches the LibraryState it protects.
  auto g = lock_library(lib);
  ASSERT_EQ((*g)->shots.size(), 1u);
  EXPECT_TRUE(fs::exists((*g)->shots[0].path));
  EXPECT_TRUE(fs::exists(*thumbnail_path(library, (*g)->shots[0].id)));
}

TEST(AddShot, TheSharedFormAnswersAPoisonedLock) {
  LibraryFixture f;
  const fs::path library = f.library();
  SharedLibrary lib = f.share();
  // The thread throws while holding the guard, which poisons the lock for every later user.
  std::thread([&] {
    try {
      auto g = lock_library(lib);
      throw std::runtime_error("x");
    } catch (...) {
    }
  }).join();
  auto r = add_shot(lib, 8, 8, pixels(8, 8, 1), "a", "clipboard", std::nullopt);
  EXPECT_EQ(r.kind, AddShotResult::Kind::Failed);
  EXPECT_EQ(r.error, "poisoned lock: another task failed inside");
  EXPECT_EQ(files_in(library), 0u);
}

TEST(StoreFingerprints, AllOrNothing) {
  LibraryFixture f;
  auto& s = f.state();
  ImageFingerprint fp;
  fp.words = {1, 2, 3, 4};
  // Only the insert for id 'b' aborts, so the batch with 'a' and 'b' must store neither, in the
  // database or in memory.
  f.sql("CREATE TEMP TRIGGER no_b BEFORE INSERT ON phash WHEN NEW.id='b' BEGIN SELECT RAISE(ABORT, 'x'); END;");
  EXPECT_FALSE(store_fingerprints(s, {{"a", fp}, {"b", fp}}).ok());
  EXPECT_TRUE(s.fingerprints.empty());
  ASSERT_TRUE(store_fingerprints(s, {{"a", fp}}).ok());
  EXPECT_EQ(s.fingerprints.at("a")[0], 1);
  // Elements 0 and 8 read back the first two words, 1 and 2.
  EXPECT_EQ(s.fingerprints.at("a")[8], 2);
}

TEST(HexLower, Bytes) {
  std::vector<std::uint8_t> b{0x00, 0xAB, 0x0f};
  // Each byte becomes two lowercase hex digits with the leading zero kept; an empty input gives an
  // empty string.
  EXPECT_EQ(hex_lower(b), "00ab0f");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace mir
