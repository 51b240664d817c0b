/*
 * Exercises inbox_cycle, which runs the program's side of the browser exchange. It reads each job
 * file the helper leaves in the inbox and imports its picture as a shot with source "browser". It
 * writes a .result.json answer for the job and moves failed jobs into failed/, or out of the way
 * when that is impossible. It also writes a heartbeat and deletes stale answers. The tests plant
 * FIFOs, links and folders where files are expected, to show that a bad entry costs one failed
 * answer and never stalls the cycle. announce_shots then sends one event per new shot and wakes
 * the recognition queue.
 */
#include "browser/inbox_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "common/data_home.h"
#include "common/time.h"
#include "library/paths.h"
#include "library/recognition_wake.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"
#include "support/pictures.h"
#include "support/planted.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;

struct Inbox {
  // Members start in declaration order, so home and inbox below read data_home_dir only after this
  // fixture has moved MIRELANTA_HOME.
  LibraryFixture f;  // points MIRELANTA_HOME into its own folder
  fs::path home = data_home_dir();
  fs::path inbox = inbox::inbox_dir(home);
  SharedLibrary lib;
  Inbox() {
    fs::create_directories(inbox);
    lib = f.share();
  }
  // A picture and its job as the helper leaves them.
  fs::path job(const std::string& id, const std::string& picture, const std::string& browser = "Firefox",
               const std::string& title = "") const {
    fs::path file = inbox / (id + ".png");
    test::write_text(file, picture);
    inbox::InboxJob j{browser, picture.size(), file.string(), id, title, "https://example.org/"};
    test::write_text(inbox / (id + ".json"), inbox::job_text(j));
    return file;
  }
  // A missing answer reads as "(no answer)", so a failed comparison shows what happened.
  std::string answer(const std::string& stem) const {
    fs::path p = inbox / (stem + ".result.json");
    return fs::exists(p) ? test::read_text(p) : "(no answer)";
  }
  // symlink_status does not follow links, so a moved link or FIFO counts as present whatever it
  // points to.
  bool in_failed(const std::string& name) const { return fs::exists(fs::symlink_status(inbox / "failed" / name)); }
  bool in_inbox(const std::string& name) const { return fs::exists(fs::symlink_status(inbox / name)); }
};

// The same seed gives the same bytes, which is how the duplicate tests make two equal pictures.
std::string picture(std::uint32_t seed) { return test::png_bytes(test::seeded_picture(12, 8, seed)); }

TEST(BrowserInbox, AJobBecomesAShotAndIsAnsweredWithItsPath) {
  Inbox b;
  // The browser name and title are padded with spaces; the shot must get them trimmed.
  b.job("1700000000000-41", picture(1), "  Firefox  ", "  Сторінка з помилкою  ");
  auto added = inbox_cycle(b.home, b.lib);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(b.answer("1700000000000-41"), R"({"ok":true,"path":")" + added[0].path + R"("})");
  EXPECT_FALSE(b.in_inbox("1700000000000-41.png"));
  EXPECT_FALSE(b.in_inbox("1700000000000-41.json"));
  EXPECT_FALSE(b.in_inbox("1700000000000-41.result.json.part"));
  EXPECT_EQ(added[0].source, "browser");
  EXPECT_EQ(added[0].app, "Firefox");
  EXPECT_EQ(added[0].title, "Сторінка з помилкою");
  test::with_state(b.lib, [&](LibraryState& s) { EXPECT_TRUE(s.shots.find(added[0].id)); });
  // The heartbeat is the time in ms.
  auto beat = std::stoll(test::read_text(inbox::heartbeat_path(b.home)));
  // The heartbeat must lie within 10 s of the current time in milliseconds.
  EXPECT_LE(std::llabs(beat - now_ms()), 10'000);
}

TEST(BrowserInbox, BlankBrowserAndTitleAndPicturesOfEveryFormat) {
  Inbox b;
  auto img = test::seeded_picture(10, 6, 7);
  b.job("1-1", test::webp_bytes(img), "   ", "   ");
  b.job("1-2", test::bmp_bytes(test::seeded_picture(10, 6, 8)), "", "");
  b.job("1-3", test::jpeg_bytes(test::seeded_picture(10, 6, 9)));
  auto added = inbox_cycle(b.home, b.lib);
  ASSERT_EQ(added.size(), 3u) << b.answer("1-1") << b.answer("1-2") << b.answer("1-3");
  // A browser name of only spaces, or an empty one, falls back to the default app name, and a
  // blank title is dropped.
  EXPECT_EQ(added[0].app, "Браузер");
  EXPECT_FALSE(added[0].title);
  EXPECT_EQ(added[0].width, 10u);
  EXPECT_EQ(added[1].app, "Браузер");
}

TEST(BrowserInbox, TheSamePictureTwiceInOneCycleIsAddedOnceInPathOrder) {
  Inbox b;
  // Jobs are taken in path order. "1700000000000-12" sorts before "1700000000000-9" because '1' <
  // '9', so -12 is imported and -9 is the duplicate.
  b.job("1700000000000-9", picture(3));
  b.job("1700000000000-12", picture(3));
  auto added = inbox_cycle(b.home, b.lib);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(b.answer("1700000000000-12"), R"({"ok":true,"path":")" + added[0].path + R"("})");
  EXPECT_EQ(b.answer("1700000000000-9"), R"({"duplicate":true,"ok":true})");
  EXPECT_FALSE(b.in_inbox("1700000000000-9.png"));
  EXPECT_FALSE(b.in_inbox("1700000000000-9.json"));
}

TEST(BrowserInbox, FailedJobsAreAnsweredAndMovedAside) {
  struct Case {
    std::string name;
    std::function<void(Inbox&)> make;  // leaves job "j.json"
    std::string answer;                // the error, or its start
    bool picture_moved;
  };
  const fs::path outside_dir = fs::temp_directory_path();
  // Each answer must hold exactly ok and error, and the job must end up in failed/. The picture
  // follows it only when it is the job's own entry in the inbox.
  std::vector<Case> cases = {
      {"no file", [](Inbox& b) { test::write_text(b.inbox / "j.json", R"({"title":"x"})"); },
       "у завданні немає картинки", false},
      {"file is a number", [](Inbox& b) { test::write_text(b.inbox / "j.json", R"({"file":5})"); },
       "у завданні немає картинки", false},
      {"not JSON", [](Inbox& b) { test::write_text(b.inbox / "j.json", "{\"file\":"); },
       "у завданні немає картинки", false},
      {"picture in another folder",
       [](Inbox& b) {
         // A picture outside the inbox, named directly or through "..", is refused without being
         // read, moved or deleted.
         test::write_text(b.f.dir() / "elsewhere.png", picture(1));
         test::write_text(b.inbox / "j.json",
                          OrderedJson{{"file", (b.f.dir() / "elsewhere.png").string()}}.dump());
       },
       "у завданні немає картинки", false},
      {"picture path climbs out",
       [](Inbox& b) {
         test::write_text(b.f.dir() / "elsewhere.png", picture(1));
         test::write_text(b.inbox / "j.json",
                          OrderedJson{{"file", (b.inbox / ".." / "elsewhere.png").string()}}.dump());
       },
       "у завданні немає картинки", false},
      {"picture is a link to a file outside",
       [](Inbox& b) {
         test::write_text(b.f.dir() / "elsewhere.png", picture(1));
         // A link named as the job's own picture is refused but still moved, as a link, into
         // failed/.
         fs::create_symlink(b.f.dir() / "elsewhere.png", b.inbox / "j.png");
         test::write_text(b.inbox / "j.json", OrderedJson{{"file", (b.inbox / "j.png").string()}}.dump());
       },
       "у завданні немає картинки", true},
      {"picture is a fifo",
       [](Inbox& b) {
         ASSERT_EQ(::mkfifo((b.inbox / "j.png").c_str(), 0600), 0);
         test::write_text(b.inbox / "j.json", OrderedJson{{"file", (b.inbox / "j.png").string()}}.dump());
       },
       "у завданні немає картинки", true},
      {"job is a fifo", [](Inbox& b) { ASSERT_EQ(::mkfifo((b.inbox / "j.json").c_str(), 0600), 0); },
       "у завданні немає картинки", false},
      {"job is a link to /dev/zero", [](Inbox& b) { fs::create_symlink("/dev/zero", b.inbox / "j.json"); },
       "у завданні немає картинки", false},
      {"picture is a link to /dev/zero",
       [](Inbox& b) {
         fs::create_symlink("/dev/zero", b.inbox / "j.png");
         test::write_text(b.inbox / "j.json", OrderedJson{{"file", (b.inbox / "j.png").string()}}.dump());
       },
       "у завданні немає картинки", true},
      {"picture deleted",
       [](Inbox& b) {
         // The job is valid but its picture is gone, so the error is the OS text for a missing
         // file.
         b.job("j", picture(1));
         fs::remove(b.inbox / "j.png");
       },
       "No such file or directory (os error 2)", false},
      {"picture broken", [](Inbox& b) { b.job("j", "GIF89a not for us"); }, "не вдалося прочитати картинку: ",
       true},
      {"poisoned lock",
       [](Inbox& b) {
         b.job("j", picture(1));
         try {
           auto g = lock_library(b.lib);
           throw std::runtime_error("boom");
         } catch (const std::runtime_error&) {
         }
       },
       "poisoned lock: another task failed inside", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox b;
    c.make(b);
    // The entry's kind is recorded before the cycle, to check that what lands in failed/ is the
    // same kind of entry.
    const auto picture_type = fs::symlink_status(b.inbox / "j.png").type();
    EXPECT_TRUE(inbox_cycle(b.home, b.lib).empty());
    auto answer = OrderedJson::parse(b.answer("j"));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.answer)) << answer.dump();
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_TRUE(b.in_failed("j.json"));
    EXPECT_FALSE(b.in_inbox("j.json"));
    EXPECT_EQ(b.in_failed("j.png"), c.picture_moved);
    // The job's own picture leaves with it, whatever it is: the entry itself moves.
    EXPECT_FALSE(b.in_inbox("j.png"));
    if (c.picture_moved) {
      EXPECT_EQ(fs::symlink_status(b.inbox / "failed" / "j.png").type(), picture_type);
    }
    // A file that is not the job's own picture is neither read, moved nor deleted.
    if (fs::exists(b.f.dir() / "elsewhere.png")) {
      EXPECT_EQ(test::read_text(b.f.dir() / "elsewhere.png"), picture(1));
    }
  }
}

// Planted jobs that a naive reader would wait on (a FIFO without a writer) or
// read for ever (a link to /dev/zero) cost one failed answer each, in the same
// cycle as the good job behind them.
TEST(BrowserInbox, JobsThatAreNoFilesDoNotHoldUpTheNextOne) {
  Inbox b;
  ASSERT_EQ(::mkfifo((b.inbox / "1-1.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", b.inbox / "1-2.json");
  b.job("1-3", picture(5));
  auto added = inbox_cycle(b.home, b.lib);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(b.answer("1-3"), R"({"ok":true,"path":")" + added[0].path + R"("})");
  for (const char* stem : {"1-1", "1-2"}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(b.answer(stem), R"({"error":"у завданні немає картинки","ok":false})");
    EXPECT_FALSE(b.in_inbox(std::string(stem) + ".json"));
  }
}

// Whatever stands at an answer's ".part" name beside an ordinary job (a FIFO
// nobody opens, a link, a folder) makes way: the job is imported and answered in
// the same cycle, nothing the entry names is written, a folder keeps its content.
TEST(BrowserInbox, WhatStandsAtAnAnswersPartNameDoesNotHoldUpTheJob) {
  // planted returns false when a kind of entry cannot be made here, and that kind is skipped.
  // kept_as_planted checks that whatever the entry points at is unchanged.
  for (test::Planted p : test::kEveryPlanted) {
    SCOPED_TRACE(test::planted_name(p));
    Inbox b;
    const fs::path part = b.inbox / "1-1.result.json.part";
    if (!test::planted(p, part, b.f.dir() / "outside")) continue;
    b.job("1-1", picture(1));
    auto added = inbox_cycle(b.home, b.lib);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(b.answer("1-1"), R"({"ok":true,"path":")" + added[0].path + R"("})");
    EXPECT_FALSE(b.in_inbox("1-1.result.json.part"));
    EXPECT_TRUE(test::kept_as_planted(p, part, b.f.dir() / "outside"));
    // The next cycle takes the next job as well.
    b.job("1-2", picture(2));
    EXPECT_EQ(inbox_cycle(b.home, b.lib).size(), 1u);
  }
}

// A failed job that cannot go into failed/ (a link or a file there) leaves the
// inbox at once, once: a job file is deleted, a folder moved aside with its
// content, and the log says so. It is not answered again in the next cycles.
TEST(BrowserInbox, AFailedJobThatCannotBeMovedLeavesOnceAndIsLogged) {
  struct Case {
    const char* name;
    std::function<void(Inbox&)> make_failed;
  };
  const Case cases[] = {
      {"failed/ is a link",
       [](Inbox& b) {
         fs::create_directories(b.f.dir() / "elsewhere");
         // failed/ is a link to a real folder, which must stay empty: nothing is moved through the
         // link.
         fs::create_directory_symlink(b.f.dir() / "elsewhere", b.inbox / "failed");
       }},
      {"failed/ is a file", [](Inbox& b) { test::write_text(b.inbox / "failed", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox b;
    c.make_failed(b);
    // A job named 1-1.json that is a folder with content; it is expected to be renamed aside with
    // ".not-a-file" added.
    test::write_text(b.inbox / "1-1.json" / "inside.txt", "kept");  // a job that is a folder
    test::write_text(b.inbox / "1-2.json", R"({"title":"no picture"})");
    EXPECT_TRUE(inbox_cycle(b.home, b.lib).empty());
    for (const char* stem : {"1-1", "1-2"}) {
      EXPECT_TRUE(b.answer(stem).starts_with(R"({"error":)")) << stem;
      EXPECT_FALSE(b.in_inbox(std::string(stem) + ".json")) << stem;
      // The answers are removed, so the later cycles can show they write no new answer for these
      // jobs.
      fs::remove(b.inbox / (std::string(stem) + ".result.json"));
    }
    EXPECT_EQ(test::read_text(b.inbox / "1-1.json.not-a-file" / "inside.txt"), "kept");
    const std::string log = test::read_text(ocr_log_path());
    EXPECT_NE(log.find((b.inbox / "1-1.json").string() + " не перенесено до failed, відкладено: " +
                       (b.inbox / "1-1.json.not-a-file").string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find((b.inbox / "1-2.json").string() + " не перенесено до failed, видалено"),
              std::string::npos)
        << log;
    // Gone for good: the next cycles answer nothing and log nothing more.
    EXPECT_TRUE(inbox_cycle(b.home, b.lib).empty());
    EXPECT_TRUE(inbox_cycle(b.home, b.lib).empty());
    for (const char* stem : {"1-1", "1-2"}) EXPECT_EQ(b.answer(stem), "(no answer)") << stem;
    // The log is byte for byte what it was after the first cycle, so no second entry was logged.
    EXPECT_EQ(test::read_text(ocr_log_path()), log);
    if (fs::exists(b.f.dir() / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(b.f.dir() / "elsewhere"));
    }
  }
}

TEST(BrowserInbox, OnlyJobFilesAreTakenAndStaleAnswersExpire) {
  Inbox b;
  // The stem "a.b" contains a dot and is still a job. Only names ending in lowercase ".json"
  // count, so x.JSON, the .json.part file and the lone PNG stay.
  b.job("a.b", picture(1));
  test::write_text(b.inbox / "x.JSON", "{}");
  test::write_text(b.inbox / "1-1.json.part", "{}");
  test::write_text(b.inbox / "1-1.png", "half a picture");
  struct Age {
    const char* name;
    std::int64_t age_ms;
    bool stays;
  };
  // Answers 59 s old stay and 61 s old go, as do answers dated in the future. A leftover answer
  // .part 120 s old is removed as well.
  const Age ages[] = {{"fresh.result.json", 1'000, true},
                      {"young.result.json", 59'000, true},
                      {"old.result.json", 61'000, false},
                      {"future.result.json", -30'000, true},
                      {"left.result.json.part", 120'000, false}};
  const std::int64_t now = now_ms();
  for (const Age& a : ages) {
    test::write_text(b.inbox / a.name, "{}");
    // The age is turned into a timestamp in ms and split into seconds and nanoseconds:
    // 1700000000123 gives 1700000000 s and 123000000 ns. A negative age yields a time after now.
    std::int64_t t = now - a.age_ms;
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (t % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (b.inbox / a.name).c_str(), ts, 0), 0);
  }
  auto added = inbox_cycle(b.home, b.lib);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_TRUE(b.answer("a.b").starts_with(R"({"ok":true,)"));
  for (const Age& a : ages) EXPECT_EQ(b.in_inbox(a.name), a.stays) << a.name;
  for (const char* left : {"x.JSON", "1-1.json.part", "1-1.png"}) EXPECT_TRUE(b.in_inbox(left)) << left;
  // x.JSON is not a job, so it gets no answer.
  EXPECT_FALSE(fs::exists(b.inbox / "x.result.json"));
}

TEST(BrowserInbox, NewShotsAreAnnouncedAndWakeTheRecognition) {
  Inbox b;
  b.job("1-1", picture(1));
  b.job("1-2", picture(2));
  auto added = inbox_cycle(b.home, b.lib);
  ASSERT_EQ(added.size(), 2u);
  (void)take_ocr_wake();
  test::RecordingSink sink;
  announce_shots(sink, added);
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].name, "shot-added");
  // Each event's payload is the shot's own JSON view, in the order the shots were added.
  EXPECT_EQ(sink.events[0].payload, shot_view_json(added[0]));
  EXPECT_EQ(sink.events[1].payload, shot_view_json(added[1]));
  EXPECT_TRUE(take_ocr_wake());
  // A window that cannot be reached does not keep the queue asleep.
  sink.fail = true;
  announce_shots(sink, {added[0]});
  EXPECT_TRUE(take_ocr_wake());
  // An empty list sends nothing and leaves the queue asleep.
  announce_shots(sink, {});
  EXPECT_FALSE(take_ocr_wake());
}

}  // namespace
}  // namespace mir
