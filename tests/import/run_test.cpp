/*
 * Tests for one import run from start to end. import_loop does a whole run on the calling thread
 * and returns its counts, while start_import hands the run to another thread and refuses while one
 * is going. Events reach a Sink that records them under a mutex and can run a hook before each
 * one, which tests use to throw or to poison the library lock in the middle of a run. Scene joins
 * a temporary screenshot folder, a library fixture and a shared library made on first use, and the
 * tests then check events, stored records, thumbnails and log text.
 */
#include "import/run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "image/digest.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "platform/event_sink.h"
#include "support/library_fixture.h"
#include "support/file_size_limit.h"
#include "support/library_seed.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;
using test::TempDir;

// Events from any thread; a test can wait for one.
class Sink : public EventSink {
 public:
  // One recorded event: its name and its payload text, both copied.
  struct Event {
    std::string name, payload;
  };
  // The before hook runs before the mutex is taken, so it may take the library lock or throw
  // without holding m_. If it throws, the event is never recorded.
  Status emit(std::string_view event, std::string payload) override {
    if (before) before(event);
    std::lock_guard l(m_);
    events_.push_back({std::string(event), std::move(payload)});
    cv_.notify_all();
    return {};
  }
  // The target is ignored, and the event is recorded as a broadcast.
  Status emit_to(std::string_view, std::string_view event, std::string payload) override {
    return emit(event, std::move(payload));
  }
  // Returns a copy taken under the lock, so the caller can go through it while the run keeps
  // emitting on other threads.
  std::vector<Event> events() {
    std::lock_guard l(m_);
    return events_;
  }
  // Payloads of the named event, in the order they were emitted.
  std::vector<std::string> payloads(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Each wake-up looks through the whole list again. The result is true as soon as an event of
  // that name is present, and false after 30 seconds, so a stuck run fails the test instead of
  // hanging it.
  bool wait_for(std::string_view name) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] {
      for (const auto& e : events_)
        if (e.name == name) return true;
      return false;
    });
  }
  std::function<void(std::string_view)> before;  // runs on the emitting thread

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Makes the parent folders first, so tests can write into nested sub-folders directly.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_text(p, bytes);
}

// Sets access and modification times from milliseconds since 1970. Integer division truncates
// toward zero, so a negative value with a part-second is moved down one second and given a
// positive nanosecond part. For example, -1500 ms becomes -2 s plus 500,000,000 ns. -86,400,000 ms
// is a whole number of seconds and is not adjusted.
void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(ms / 1000);
  t[0].tv_nsec = t[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  if (ms < 0 && ms % 1000) {
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(ms / 1000 - 1);
    t[0].tv_nsec = t[1].tv_nsec = static_cast<long>((1000 + ms % 1000) * 1'000'000);
  }
  // A flag of 0 follows symbolic links. ASSERT_EQ works here because the function returns void.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// The hex SHA-256 of raw bytes, used to predict a record's digest and its 16-character id.
std::string sha_of(const std::string& bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Returns the payload only when import-done was sent exactly once. Otherwise it returns a text
// naming the count, so a comparison fails and shows why.
std::string done_of(Sink& sink) {
  auto d = sink.payloads("import-done");
  return d.size() == 1 ? d[0] : "import-done sent " + std::to_string(d.size()) + " times";
}

// lib stays empty until share() first makes it from the fixture. Tests that seed f.state() do so
// before import or share is called.
struct Scene {
  TempDir dir;
  LibraryFixture f;
  Sink sink;
  SharedLibrary lib;
  fs::path shots = dir / "Screenshots";
  fs::path library = f.library();
  Scene() { fs::create_directories(shots); }
  SharedLibrary& share() {
    if (!lib) lib = f.share();
    return lib;
  }
  // Runs the whole import on this thread with no known folders. workers is passed through
  // unchanged.
  ImportCounts import(std::optional<std::vector<Place>> places, unsigned workers = 0) {
    return import_loop(sink, share(), std::move(places), KnownFolders{}, workers);
  }
  // The shot folder as a place with the screenshot label, all-images unless told otherwise.
  Place place(bool all = true) const { return Place{shots.string(), "Знімки екрана", all}; }
};

TEST(ImportRun, EveryFormatBecomesAShotWhereItLies) {
  Scene r;
  const std::string png = test::png_bytes(test::seeded_picture(30, 20, 1));
  const std::string jpg = test::jpeg_bytes(test::seeded_picture(700, 300, 2));
  write_file(r.shots / "a.png", png);
  write_file(r.shots / "b.jpg", jpg);
  write_file(r.shots / "c.webp", test::webp_bytes(test::seeded_picture(9, 9, 3)));
  write_file(r.shots / "2023/d.bmp", test::bmp_bytes(test::seeded_picture(5, 4, 4)));
  write_file(r.shots / "broken.png", "not a picture");
  write_file(r.shots / "copy of a.png", png);  // same bytes: known by its digest
  write_file(r.shots / "jpeg named.png", jpg);  // known by its digest too
  write_file(r.shots / "known.png", png + "x");
  write_file(r.shots / "old.png", test::png_bytes(test::seeded_picture(3, 3, 5)));
  // a.png gets a modification time with a millisecond part, to check that the record's ts keeps it
  // exactly.
  set_mtime_ms(r.shots / "a.png", 1'600'000'000'123);
  // One day before 1970: the record's ts is expected to be the time of the run instead.
  set_mtime_ms(r.shots / "old.png", -86'400'000);
  ASSERT_EQ(::mkfifo((r.shots / "screenshot fifo.png").c_str(), 0600), 0);  // must not hang the run
  // A record already holds this exact path, so known.png is not even counted as found.
  Record known = test::sample_record("00000000000000aa");
  known.path = (r.shots / "known.png").string();
  ASSERT_TRUE(r.f.state().shots.push_back(known));

  // Taken before the run, as the lower bound for added and for the replaced ts.
  const std::int64_t before = now_ms();
  ImportCounts counts = r.import(std::vector<Place>{r.place()});
  // a, b, c, d, broken, copy, jpeg named (= b), old, fifo: known.png is left out.
  EXPECT_EQ(counts.found, 9u);
  // a, b, c, d and old are added. The copy and "jpeg named" match digests of files earlier in the
  // same run, and broken and the FIFO are not pictures.
  EXPECT_EQ(counts.added, 5u);
  // The first file left out gives the reason, whichever the listing gave first.
  const OrderedJson done = OrderedJson::parse(done_of(r.sink));
  EXPECT_EQ(done["added"], 5);
  EXPECT_EQ(done["found"], 9);
  const std::set<std::string> reasons = {"ERR:import_picture|broken.png", "ERR:import_picture|screenshot fifo.png"};
  EXPECT_TRUE(reasons.contains(done.value("error", ""))) << done;
  // Only the first and the last progress are sent for nine files, following the rule tested below.
  EXPECT_EQ(r.sink.payloads("import-progress"),
            (std::vector<std::string>{R"({"done":1,"total":9})", R"({"done":9,"total":9})"}));
  EXPECT_EQ(r.sink.payloads("shot-added").size(), 5u);
  EXPECT_FALSE(import_running());

  test::with_state(r.lib, [&](LibraryState& s) {
    // The known record was put only in memory, so memory holds it plus the five new ones.
    ASSERT_EQ(s.shots.size(), 6u);  // the known shot and five new ones
    EXPECT_TRUE(s.settings.imported_once);
    for (const Record& rec : s.shots) {
      if (rec.id == known.id) continue;
      SCOPED_TRACE(rec.path);
      EXPECT_TRUE(lies_inside(rec.path, r.shots));
      EXPECT_EQ(rec.source, "import");
      EXPECT_EQ(rec.app, "Знімки екрана");
      EXPECT_EQ(rec.sha256.str(), sha_of(test::read_text(rec.path)));
      // The id is the first 16 hex characters of the file's SHA-256.
      EXPECT_EQ(rec.id, rec.sha256.str().substr(0, 16));
      EXPECT_EQ(rec.bytes, fs::file_size(rec.path));
      EXPECT_EQ(rec.ocr, 0);
      EXPECT_FALSE(rec.title);
      EXPECT_TRUE(rec.folders.empty());
      // Each new shot gets a thumbnail named by its id and a fingerprint under the same id.
      EXPECT_TRUE(fs::exists(meta_path(s.library, "thumbs") / (rec.id + ".jpg")));
      EXPECT_TRUE(s.fingerprints.contains(rec.id));
    }
    const Record* a = s.shots.find(sha_of(png).substr(0, 16));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, (r.shots / "a.png").string());
    EXPECT_EQ(a->ts, 1'600'000'000'123);
    EXPECT_EQ(a->width, 30u);
    EXPECT_GE(a->added, before);
    const Record* old = s.shots.find(sha_of(test::read_text(r.shots / "old.png")).substr(0, 16));
    ASSERT_TRUE(old);
    EXPECT_GE(old->ts, before);  // written before 1970: now
    EXPECT_EQ(s.shots.find(sha_of(jpg).substr(0, 16))->width, 700u);
  });
  // Stored as in memory; the pictures stayed where they were.
  auto stored = test::read_back(r.library);
  // The known record was never written to disk, so reading the library back gives only the five
  // added shots.
  EXPECT_EQ(stored.shots.size(), 5u);
  EXPECT_TRUE(fs::exists(r.shots / "a.png"));
  EXPECT_NE(test::read_text(meta_path(r.library, "settings.json")).find("\"imported_once\": true"),
            std::string::npos);
}

// Progress is sent after the first file, after every tenth one from there (11, 21, and so on) and
// after the last. Ten files give only 1 and 10, and an empty run sends none. Every file is broken,
// so an error appears whenever there are files, and imported_once is set even when nothing was
// found.
TEST(ImportRun, ProgressAfterTheFirstEveryTenthAndTheLastFile) {
  struct Case {
    int total;
    std::vector<int> done;
  };
  for (const Case& c : {Case{25, {1, 11, 21, 25}}, Case{10, {1, 10}}, Case{1, {1}}, Case{0, {}}}) {
    Scene r;
    for (int i = 0; i < c.total; ++i) write_file(r.shots / (std::to_string(i) + ".png"), "broken");
    r.import(std::vector<Place>{r.place()});
    std::vector<std::string> want;
    for (int d : c.done) want.push_back(fmt::format(R"({{"done":{},"total":{}}})", d, c.total));
    EXPECT_EQ(r.sink.payloads("import-progress"), want) << c.total;
    const OrderedJson done = OrderedJson::parse(done_of(r.sink));
    EXPECT_EQ(done["found"], c.total);
    EXPECT_EQ(done.contains("error"), c.total > 0) << done;
    test::with_state(r.lib, [](LibraryState& s) { EXPECT_TRUE(s.settings.imported_once); });
  }
}

// Sorted file names of one folder, for exact comparison with a list.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns empty text when the log does not exist. The error_code form keeps exists from throwing.
std::string log_text() {
  std::error_code ec;
  return fs::exists(ocr_log_path(), ec) ? test::read_text(ocr_log_path()) : std::string();
}

// A full disk: every thumbnail fails. The run says why (the library's failure
// outranks a broken file met first), logs it once, leaves no file behind, and
// once space returns the same import takes everything.
TEST(ImportRun, AFullDiskIsReportedAndLeavesNothingBehind) {
  // "00 broken.png" sorts before every other file, so a broken file is met first by the walk.
  Scene r;
  for (int i = 0; i < 12; ++i)
    write_file(r.shots / fmt::format("{:02}.png", i), test::png_bytes(test::seeded_picture(40, 30, i)));
  write_file(r.shots / "00 broken.png", "not a picture");
  {
    // While this lives, writes beyond 512 bytes fail with "File too large". That is why every
    // thumbnail write fails, and it ends at the closing brace so the second run can succeed.
    test::FileSizeLimit full(512);
    ImportCounts c = r.import(std::vector<Place>{r.place()}, 3);
    EXPECT_EQ(c.added, 0u);
  }
  // The store failure is reported even though the broken file came first.
  EXPECT_EQ(done_of(r.sink), R"({"added":0,"found":13,"error":"ERR:import_store|File too large"})");
  EXPECT_EQ(files_in(meta_path(r.library, "thumbs")), std::vector<std::string>{});
  const std::string log = log_text();
  EXPECT_NE(log.find("не додано: File too large"), std::string::npos) << log;
  // At most two lines in the log, so the store failure is not logged once per file.
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 2) << log;

  // A new sink, so done_of sees only this run's import-done. The library is the same one.
  Sink again;
  ImportCounts c = import_loop(again, r.lib, std::vector<Place>{r.place()}, KnownFolders{}, 3);
  EXPECT_EQ(c.added, 12u);
  EXPECT_EQ(done_of(again), R"({"added":12,"found":13,"error":"ERR:import_picture|00 broken.png"})");
  test::with_state(r.lib, [&](LibraryState& s) {
    std::vector<std::string> want;
    for (const Record& rec : s.shots) want.push_back(rec.id + ".jpg");
    std::sort(want.begin(), want.end());
    // Exactly one thumbnail per stored record, with no leftovers from the failed run.
    EXPECT_EQ(files_in(meta_path(r.library, "thumbs")), want);
  });
}

// The row cannot be written (the database's disk is full): the thumbnail the run
// made for it goes again, and the database's text is the reason.
TEST(ImportRun, ARowThatCannotBeStoredTakesItsThumbnailAlong) {
  Scene r;
  for (int i = 0; i < 3; ++i)
    write_file(r.shots / fmt::format("{}.png", i), test::png_bytes(test::seeded_picture(20, 20, i)));
  // A temporary trigger makes every insert into shots fail with the given text.
  r.f.sql("CREATE TEMP TRIGGER full BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  ImportCounts c = r.import(std::vector<Place>{r.place()});
  EXPECT_EQ(c.added, 0u);
  EXPECT_EQ(done_of(r.sink), R"({"added":0,"found":3,"error":"ERR:import_store|database or disk is full"})");
  EXPECT_EQ(files_in(meta_path(r.library, "thumbs")), std::vector<std::string>{});
}

// Store failures give only the error text, read failures give the file name and the text, and
// picture failures give only the file name, so the decoder's text is dropped.
TEST(ImportRun, TheReasonInThePagesForm) {
  using K = ImportFailure::Kind;
  struct Case {
    ImportFailure failure;
    const char* code;
  };
  const Case cases[] = {
      {{K::Store, "/p/a.png", "No space left on device"}, "ERR:import_store|No space left on device"},
      {{K::Read, "/p/Знімок 1.png", "Permission denied"}, "ERR:import_read|Знімок 1.png: Permission denied"},
      {{K::Picture, "/p/b.png", "PNG: bad signature"}, "ERR:import_picture|b.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_failure_code(c.failure), c.code);
}

// The same folder is given twice, and its sub-folder is also its own place. Each of the two files
// is still found and added only once.
TEST(ImportRun, AFileReachedThroughSeveralPlacesIsTakenOnce) {
  Scene r;
  write_file(r.shots / "a.png", test::png_bytes(test::seeded_picture(4, 4, 1)));
  write_file(r.shots / "sub/b.png", test::png_bytes(test::seeded_picture(4, 4, 2)));
  Place sub{(r.shots / "sub").string(), "sub", true};
  ImportCounts c = r.import(std::vector<Place>{r.place(), r.place(), sub});
  EXPECT_EQ(c.found, 2u);
  EXPECT_EQ(c.added, 2u);
}

// With only Pictures known and no places given, a.png comes from Pictures/Screenshots as an
// all-images place. "Screenshot b.png" comes from Pictures as a named place, and holiday.png does
// not qualify. Each record's app is the label of the place it came from.
TEST(ImportRun, WithoutPlacesTheDefaultPlacesAreImported) {
  Scene r;
  write_file(r.dir / "Pictures/Screenshots/a.png", test::png_bytes(test::seeded_picture(4, 4, 1)));
  write_file(r.dir / "Pictures/Screenshot b.png", test::png_bytes(test::seeded_picture(4, 4, 2)));
  write_file(r.dir / "Pictures/holiday.png", test::png_bytes(test::seeded_picture(4, 4, 3)));
  KnownFolders k;
  k.pictures = r.dir / "Pictures";
  ImportCounts c = import_loop(r.sink, r.share(), std::nullopt, k, 0);
  EXPECT_EQ(c.added, 2u);
  test::with_state(r.lib, [&](LibraryState& s) {
    std::set<std::string> apps;
    for (const Record& rec : s.shots) apps.insert(rec.app);
    EXPECT_EQ(apps, (std::set<std::string>{"Знімки екрана", "Зображення"}));
  });
}

// There are 40 files and four workers, yet the shot-added events must follow the order the walk
// gave.
TEST(ImportRun, ShotsAreAnnouncedInWalkOrderWhateverTheWorkers) {
  Scene r;
  for (int i = 0; i < 40; ++i)
    write_file(r.shots / fmt::format("{:02}.png", i), test::png_bytes(test::seeded_picture(64 + i, 48, i)));
  std::vector<ImportFile> walk;
  scan_folder_images(r.place(), walk, r.library);
  r.import(std::vector<Place>{r.place()}, 4);
  auto added = r.sink.payloads("shot-added");
  ASSERT_EQ(added.size(), walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i)
    EXPECT_EQ(OrderedJson::parse(added[i])["path"], walk[i].path.string()) << i;
  // The events of one file come before the progress that counts it.
  auto ev = r.sink.events();
  EXPECT_EQ(ev[0].name, "shot-added");
  EXPECT_EQ(ev[1].name, "import-progress");
  EXPECT_EQ(ev.back().name, "import-done");
}

// The hook poisons the lock right after the first shot is announced. The run stops there: one shot
// added, one progress event, no later progress, and no settings file written.
TEST(ImportRun, APoisonedLockEndsTheRunWithTheCountsSoFar) {
  Scene r;
  for (int i = 0; i < 5; ++i)
    write_file(r.shots / fmt::format("{}.png", i), test::png_bytes(test::seeded_picture(8, 8, i)));
  SharedLibrary lib = r.share();
  // Another task fails inside the lock right after the first shot.
  r.sink.before = [lib](std::string_view event) {
    if (event != "shot-added") return;
    try {
      auto g = lock_library(lib);
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  };
  ImportCounts c = r.import(std::vector<Place>{r.place()});
  EXPECT_EQ(c.added, 1u);
  EXPECT_EQ(done_of(r.sink), R"({"added":1,"found":5})");
  EXPECT_EQ(r.sink.payloads("import-progress"), std::vector<std::string>{R"({"done":1,"total":5})"});
  EXPECT_FALSE(import_running());
  // Nothing saved the settings under a poisoned lock.
  EXPECT_FALSE(fs::exists(meta_path(r.library, "settings.json")));
}

// The first progress event throws from the hook, after one shot has been added. The run still
// ends, sends import-done with the counts so far and clears the running flag. The thrown progress
// event itself is never recorded.
TEST(ImportRun, AFailureInsideTheRunStillEndsIt) {
  Scene r;
  write_file(r.shots / "a.png", test::png_bytes(test::seeded_picture(8, 8, 1)));
  write_file(r.shots / "b.png", test::png_bytes(test::seeded_picture(8, 8, 2)));
  r.sink.before = [](std::string_view event) {
    if (event == "import-progress") throw std::runtime_error("page gone");
  };
  // start_import returns as soon as the run is handed off, so the test waits for import-done.
  ASSERT_TRUE(start_import(r.sink, r.share(), std::vector<Place>{r.place()}, KnownFolders{}));
  ASSERT_TRUE(r.sink.wait_for("import-done"));
  EXPECT_EQ(done_of(r.sink), R"({"added":1,"found":2})");
  EXPECT_FALSE(import_running());
}

// Holding the lock keeps the first run waiting at its set-up, so it is surely running when the
// second request comes in. That request is refused, and the first run finishes once the lock is
// released.
TEST(ImportRun, ASecondRequestDuringARunIsDropped) {
  Scene r;
  write_file(r.shots / "a.png", test::png_bytes(test::seeded_picture(8, 8, 1)));
  SharedLibrary lib = r.share();
  {
    auto held = lock_library(lib);  // the run waits at its set-up
    ASSERT_TRUE(start_import(r.sink, lib, std::vector<Place>{r.place()}, KnownFolders{}));
    EXPECT_TRUE(import_running());
    EXPECT_FALSE(start_import(r.sink, lib, std::vector<Place>{}, KnownFolders{}));
  }
  ASSERT_TRUE(r.sink.wait_for("import-done"));
  EXPECT_EQ(done_of(r.sink), R"({"added":1,"found":1})");
  EXPECT_FALSE(import_running());
}

}  // namespace
}  // namespace mir
