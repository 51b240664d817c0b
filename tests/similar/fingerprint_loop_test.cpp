/*
 * Tests FingerprintLoop. One cycle takes the stored shots that have no fingerprint, are not
 * trashed and have not failed before. It computes their fingerprints outside the library lock in
 * batches of 64 and stores each batch under the lock. After stored work it writes one log line and
 * sends one stacks-changed event. Loop seeds shots, builds the loop over a fake fingerprinter and
 * records every wait, allowing allowed_waits of them. Further tests cover unreadable files, failed
 * stores, poisoned locks, run()'s rests and fingerprint_file itself.
 */
#include "similar/fingerprint_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "image/encode.h"
#include "library/paths.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;

// The fixed width of 16 hex digits keeps the ids' text order the same as i's, so id_of(0) comes
// first.
std::string id_of(int i) { return fmt::format("{:016x}", 0xabc0000000000000ull + static_cast<unsigned>(i)); }

// Stands in for decoding: a fingerprint made from the path, none for the
// paths in `fail`. Every call also looks at the library, which shows both that
// the lock is free while pictures are worked on and how far storing has got.
struct FakeFingerprinter {
  SharedLibrary* lib = nullptr;  // looked at on every call when set
  // Filenames for which the fake returns no fingerprint.
  std::set<std::string> fail;
  std::vector<std::string> calls;
  // Stored fingerprints counted at each call: 64 at the 65th call of a 150-shot library.
  std::vector<std::size_t> stored_at_call;
  // Runs before the result on every call. Tests use it to throw or to poison the lock.
  std::function<void()> on_call;

  std::optional<ImageFingerprint> operator()(const fs::path& p) {
    calls.push_back(p.filename().string());
    if (lib) stored_at_call.push_back(test::with_state(*lib, [](LibraryState& s) { return s.fingerprints.size(); }));
    if (on_call) on_call();
    if (fail.contains(p.filename().string())) return std::nullopt;
    ImageFingerprint fp;
    // Only the first word is set, from the hash of the full path, so the thumbnail and the picture
    // of one shot differ.
    fp.words[0] = std::hash<std::string>{}(p.string());
    return fp;
  }
};

struct Loop {
  LibraryFixture f;
  SharedLibrary lib;
  test::RecordingSink sink;
  FakeFingerprinter fake;
  std::vector<std::chrono::milliseconds> waits;
  std::size_t allowed_waits = 0;

  // Each shot's picture is its id with .png in the library. setup can change the record before it
  // is seeded, for example to trash it.
  void add(int i, void (*setup)(Record&) = nullptr) {
    Record r = test::sample_record(id_of(i));
    r.path = (f.library() / (r.id + ".png")).string();
    if (setup) setup(r);
    test::seed_shot(f, r);
  }
  // The wait function returns true for the first allowed_waits calls and false after, which ends
  // run().
  FingerprintLoop make() {
    lib = f.share();
    fake.lib = &lib;
    return FingerprintLoop(
        lib, sink, [this](const fs::path& p) { return fake(p); },
        [this](std::chrono::milliseconds d) {
          waits.push_back(d);
          return waits.size() <= allowed_waits;
        });
  }
  std::size_t events() const { return sink.events.size(); }
  std::string log() const {
    std::error_code ec;
    // Empty when no log file exists yet.
    return fs::exists(ocr_log_path(), ec) ? test::read_text(ocr_log_path()) : "";
  }
  // Counts the rows of the phash table under the lock; -1 if the count cannot be read.
  std::int64_t stored_rows() {
    return test::with_state(lib, [](LibraryState& s) {
      auto q = Stmt::prepare(s.db, "SELECT count(*) FROM phash");
      EXPECT_TRUE(q.ok());
      auto row = q->step();
      EXPECT_TRUE(row.ok() && *row);
      auto n = q->int64(0);
      return n.ok() ? *n : -1;
    });
  }
};

// 150 shots make batches of 64, 64 and 22. Calls 0–63 therefore see 0 stored, calls 64–127 see 64,
// and calls 128–149 see 128.
TEST(FingerprintLoop, BatchesOf64WithoutTheLockThenOneLineAndOneEvent) {
  Loop t;
  for (int i = 0; i < 150; ++i) t.add(i);
  auto loop = t.make();
  EXPECT_EQ(loop.run_cycle(), 150u);

  ASSERT_EQ(t.fake.calls.size(), 150u);  // thumbnails only: they all decode
  EXPECT_EQ(t.fake.calls[0], id_of(0) + ".jpg");
  for (std::size_t k = 0; k < 150; ++k) EXPECT_EQ(t.fake.stored_at_call[k], k < 64 ? 0u : k < 128 ? 64u : 128u) << k;
  EXPECT_EQ(t.stored_rows(), 150);
  ASSERT_EQ(t.events(), 1u);
  EXPECT_EQ(t.sink.events[0].name, "stacks-changed");
  EXPECT_EQ(t.sink.events[0].payload, "null");
  EXPECT_NE(t.log().find("Схожі скріни: пораховано відбитки 150 скрінів"), std::string::npos);

  // Nothing left to do: no line, no event.
  const std::string log = t.log();
  EXPECT_EQ(loop.run_cycle(), 0u);
  EXPECT_EQ(t.events(), 1u);
  EXPECT_EQ(t.log(), log);
}

// Shot 1's thumbnail fails and its picture works. Both of shot 2's fail, so it is remembered as
// failed and not counted. The trashed shot 3 is never tried. The second cycle tries nothing again.
TEST(FingerprintLoop, ThumbnailFirstThenFileFailuresNotTriedAgainTrashNever) {
  Loop t;
  t.add(1);
  t.add(2);
  t.add(3, [](Record& r) { r.trashed = 1; });
  t.fake.fail = {id_of(1) + ".jpg", id_of(2) + ".jpg", id_of(2) + ".png"};
  auto loop = t.make();
  EXPECT_EQ(loop.run_cycle(), 1u);  // the unreadable shot is not counted
  EXPECT_EQ(t.fake.calls, (std::vector<std::string>{id_of(1) + ".jpg", id_of(1) + ".png", id_of(2) + ".jpg",
                                                      id_of(2) + ".png"}));
  test::with_state(t.lib, [](LibraryState& s) {
    EXPECT_TRUE(s.fingerprints.contains(id_of(1)));
    EXPECT_EQ(s.failed_fingerprints, TextSet{id_of(2)});
  });
  EXPECT_EQ(loop.run_cycle(), 0u);
  EXPECT_EQ(t.fake.calls.size(), 4u);
  EXPECT_EQ(t.events(), 1u);
}

TEST(FingerprintLoop, FailedStoreEndsTheCycleAndRollsBack) {
  Loop t;
  for (int i = 0; i < 150; ++i) t.add(i);
  // The trigger aborts every insert into phash, so the first batch's store fails. It leaves no
  // open transaction and no kept fingerprint. Once the trigger is dropped, the next cycle stores
  // all 150.
  t.f.sql("CREATE TEMP TRIGGER no BEFORE INSERT ON phash BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  auto loop = t.make();
  // One batch computed, its store failed: the cycle rests instead of taking
  // the same 64 shots again at once. They are counted, as computed.
  EXPECT_EQ(loop.run_cycle(), 64u);
  EXPECT_EQ(t.fake.calls.size(), 64u);
  test::with_state(t.lib, [](LibraryState& s) {
    EXPECT_FALSE(s.db.in_transaction());
    EXPECT_TRUE(s.fingerprints.empty());
    ASSERT_TRUE(s.db.exec("DROP TRIGGER no").ok());
  });
  EXPECT_EQ(loop.run_cycle(), 150u);
  EXPECT_EQ(t.stored_rows(), 150);
  EXPECT_EQ(t.events(), 2u);
}

TEST(FingerprintLoop, PoisonedLock) {
  {
    // A lock poisoned before the cycle stops it before any fingerprint is computed.
    SCOPED_TRACE("before the cycle: nothing happens");
    Loop t;
    t.add(1);
    auto loop = t.make();
    try {
      auto g = lock_library(t.lib);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(loop.run_cycle(), 0u);
    EXPECT_TRUE(t.fake.calls.empty());
    EXPECT_EQ(t.events(), 0u);
  }
  {
    SCOPED_TRACE("while a batch is computed: its results are dropped, the cycle ends");
    Loop t;
    for (int i = 0; i < 70; ++i) t.add(i);
    auto loop = t.make();
    // Poisons the lock during the first call. The rest of the batch is still computed, 64 is
    // returned, and one event is expected.
    t.fake.on_call = [&t] {
      if (t.fake.calls.size() != 1) return;
      try {
        auto g = lock_library(t.lib);
        throw std::runtime_error("x");
      } catch (const std::runtime_error&) {
      }
    };
    t.fake.lib = nullptr;  // no look at the library: it is poisoned from the first call on
    EXPECT_EQ(loop.run_cycle(), 64u);
    EXPECT_EQ(t.fake.calls.size(), 64u);
    EXPECT_EQ(t.events(), 1u);
  }
}

// The first wait is 5000 ms and each later rest 60000 ms. The first cycle's exception is logged
// and the loop goes on. With three waits allowed, the fourth ends run().
TEST(FingerprintLoop, RunWaitsFirstThenRestsAndSurvivesAFailure) {
  Loop t;
  t.add(1);
  t.allowed_waits = 3;
  auto loop = t.make();
  int calls = 0;
  t.fake.on_call = [&calls] {
    if (++calls == 1) throw std::runtime_error("decoder crashed");
  };
  loop.run();  // ends when the fourth wait says stop
  using std::chrono::milliseconds;
  EXPECT_EQ(t.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(60000), milliseconds(60000),
                                                 milliseconds(60000)}));
  // The first cycle failed outside the lock; the second one did the work.
  test::with_state(t.lib, [](LibraryState& s) { EXPECT_EQ(s.fingerprints.size(), 1u); });
  EXPECT_EQ(t.events(), 1u);
  EXPECT_NE(t.log().find("decoder crashed"), std::string::npos);
}

TEST(FingerprintFile, DecodesAnyPictureOrGivesNothing) {
  test::TempDir dir;
  // A 40×30 picture with four bytes a pixel, each byte i·7 wrapped to 8 bits, so it is not flat.
  Image picture(40, 30, std::vector<std::uint8_t>(40 * 30 * 4));
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto png = encode_png(picture);
  ASSERT_TRUE(png.ok());
  test::write_text(dir / "a.png", *png);
  test::write_text(dir / "b.png", "not a picture");
  EXPECT_EQ(fingerprint_file(dir / "a.png"), image_fingerprint(picture));
  EXPECT_FALSE(fingerprint_file(dir / "b.png").has_value());
  EXPECT_FALSE(fingerprint_file(dir / "missing.png").has_value());
  // A fifo must give no fingerprint and must not block fingerprint_file.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);  // not waited on
  EXPECT_FALSE(fingerprint_file(dir / "fifo.png").has_value());
}

}  // namespace
}  // namespace mir
