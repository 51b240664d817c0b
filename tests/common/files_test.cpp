#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "common/inbox.h"
#include "common/time.h"
#include "support/planted.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using Kind = FileFault::Kind;

// Every kind of thing that can stand where a file is expected. None of them
// may block the reader: a FIFO without a writer and /dev/zero would, read
// naively, wait or fill memory for ever.
TEST(SafeReader, TakesOnlyRegularFilesWithinTheLimit) {
  TempDir t;
  test::write_text(t / "plain", "twelve bytes");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_directory(t / "folder");
  fs::create_symlink(t / "plain", t / "link-to-plain");
  fs::create_symlink(t / "fifo", t / "link-to-fifo");
  fs::create_symlink("/dev/zero", t / "link-to-zero");
  fs::create_symlink(t / "gone", t / "dangling");

  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    Links links;
    std::optional<Kind> fault;  // none: read whole
    std::string text;           // of the fault
  };
  const Case cases[] = {
      {"regular file", t / "plain", 1024, Links::Refuse, std::nullopt, ""},
      {"regular file at the limit", t / "plain", 12, Links::Refuse, std::nullopt, ""},
      {"regular file over the limit", t / "plain", 11, Links::Follow, Kind::TooLarge,
       "файл завеликий: понад 11 байт"},
      {"FIFO", t / "fifo", 1024, Links::Follow, Kind::NotRegular, "не звичайний файл: канал (FIFO)"},
      {"character device", "/dev/zero", 1024, Links::Follow, Kind::NotRegular,
       "не звичайний файл: символьний пристрій"},
      {"directory", t / "folder", 1024, Links::Follow, Kind::NotRegular, "не звичайний файл: тека"},
      {"missing", t / "gone", 1024, Links::Follow, Kind::System, "No such file or directory"},
      {"link to a file, followed", t / "link-to-plain", 1024, Links::Follow, std::nullopt, ""},
      {"link to a file, refused", t / "link-to-plain", 1024, Links::Refuse, Kind::Link,
       "символьне посилання: тут читаються лише звичайні файли"},
      {"link to a FIFO, followed", t / "link-to-fifo", 1024, Links::Follow, Kind::NotRegular,
       "не звичайний файл: канал (FIFO)"},
      {"link to a FIFO, refused", t / "link-to-fifo", 1024, Links::Refuse, Kind::Link,
       "символьне посилання: тут читаються лише звичайні файли"},
      {"link to /dev/zero, followed", t / "link-to-zero", 1024, Links::Follow, Kind::NotRegular,
       "не звичайний файл: символьний пристрій"},
      {"link to /dev/zero, refused", t / "link-to-zero", 1024, Links::Refuse, Kind::Link,
       "символьне посилання: тут читаються лише звичайні файли"},
      {"dangling link, refused", t / "dangling", 1024, Links::Refuse, Kind::Link,
       "символьне посилання: тут читаються лише звичайні файли"},
      {"dangling link, followed", t / "dangling", 1024, Links::Follow, Kind::System,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(c.path, c.limit, c.links);
    auto text = read_file(c.path, c.limit, c.links);
    if (!c.fault) {
      ASSERT_TRUE(read.ok()) << read.fault.text();
      EXPECT_EQ(read->bytes, "twelve bytes");
      EXPECT_EQ(read->size, 12u);
      EXPECT_GT(read->mtime_ns, 0);
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(*text, "twelve bytes");
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.fault.kind, *c.fault);
    EXPECT_EQ(read.fault.text(), c.text);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.text);
  }
}

// The limit holds against what the file holds, not what it said it held when
// it was opened: a file that grows after the check is read up to the limit
// and then refused, never cut short and taken.
TEST(SafeReader, AFileThatGrowsAfterTheCheckIsReadNoFurtherThanTheLimit) {
  TempDir t;
  const fs::path file = t / "growing";
  test::write_text(file, "0123456789");
  auto open = open_regular_file(file, Links::Refuse);
  ASSERT_TRUE(open.ok()) << open.fault.text();
  EXPECT_EQ(open->size, 10u);
  test::write_text(file, std::string(100, 'x'));  // same inode, now 100 bytes

  auto refused = read_open_file(*open, 50);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.fault.kind, Kind::TooLarge);

  auto again = open_regular_file(file, Links::Refuse);
  ASSERT_TRUE(again.ok());
  test::write_text(file, std::string(200, 'y'));
  auto whole = read_open_file(*again, 1024);
  ASSERT_TRUE(whole.ok()) << whole.fault.text();
  EXPECT_EQ(whole->bytes, std::string(200, 'y'));

  // A file that stays as it was is read into a buffer of just its size: the
  // reader is used for pictures of a GiB.
  test::write_text(file, std::string(kMiB, 'z'));
  auto exact = read_regular_file(file, 4 * kMiB, Links::Refuse);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->bytes.size(), kMiB);
  EXPECT_EQ(exact->bytes.capacity(), kMiB);

  // Kernel files report no size at all and hold more than that.
  auto status = read_regular_file("/proc/self/status", 16, Links::Follow);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.fault.kind, Kind::TooLarge);
  auto all = read_regular_file("/proc/self/status", kMiB, Links::Follow);
  ASSERT_TRUE(all.ok());
  EXPECT_NE(all->bytes.find("Name:"), std::string::npos);
}

// What stands at a name a file is written through (a temporary or ".part"
// file) makes way at once: nothing it names is written, truncated or chmod'ed,
// a FIFO is never waited on, and a folder keeps its content under another name.
TEST(SafeWriter, WhatStandsAtATemporaryNameMakesWayAndNothingElsewhereChanges) {
  struct Writer {
    const char* name;
    fs::path tmp;  // relative to the test's folder
    std::function<Status(const fs::path& dir)> write;
    fs::path target;
  };
  const Writer writers[] = {
      {"write_file_via", "settings.tmp",
       [](const fs::path& d) { return write_file_via(d / "settings.tmp", d / "settings.json", "new"); },
       "settings.json"},
      {"write_via_part", "1-1.result.json.part",
       [](const fs::path& d) { return inbox::write_via_part(d / "1-1.result.json", "new"); },
       "1-1.result.json"},
      {"copy_regular_file", "settings.json.bad",
       [](const fs::path& d) {
         test::write_text(d / "source", "new");
         return copy_regular_file(d / "source", d / "settings.json.bad", kPrivateFileMode);
       },
       "settings.json.bad"},
  };
  for (const Writer& w : writers) {
    for (test::Planted p : test::kEveryPlanted) {
      SCOPED_TRACE(std::string(w.name) + ", " + test::planted_name(p));
      TempDir t;
      const fs::path dir = t / "own";
      fs::create_directories(dir);
      if (!test::planted(p, dir / w.tmp, t / "outside")) continue;
      ASSERT_TRUE(w.write(dir).ok());
      EXPECT_EQ(test::read_text(dir / w.target), "new");
      struct stat st{};
      ASSERT_EQ(::lstat((dir / w.target).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(test::kept_as_planted(p, dir / w.tmp, t / "outside"));
    }
  }
}

// The heartbeat, written in place every moment, takes its name back from
// whatever stands there, or the host would take the program for gone.
TEST(SafeWriter, TheHeartbeatTakesItsNameBack) {
  for (test::Planted p : test::kEveryPlanted) {
    SCOPED_TRACE(test::planted_name(p));
    TempDir t;
    if (!test::planted(p, t / "app.alive", t / "outside")) continue;
    EXPECT_FALSE(inbox::app_is_running(t.path()));
    ASSERT_TRUE(inbox::write_heartbeat(t.path(), now_ms()).ok());
    EXPECT_TRUE(inbox::app_is_running(t.path()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "app.alive")));
    EXPECT_TRUE(test::kept_as_planted(p, t / "app.alive", t / "outside"));
  }
}

// A file written in place by its fixed name (the heartbeat, a log) is written
// only when it is a regular file: anything else is refused at once, unopened,
// and stays as it is.
TEST(SafeWriter, InPlaceWritesRefuseWhatIsNoFileAtOnce) {
  for (WriteOpen how : {WriteOpen::Replace, WriteOpen::Append}) {
    for (test::Planted p : test::kEveryPlanted) {
      SCOPED_TRACE(test::planted_name(p));
      TempDir t;
      if (!test::planted(p, t / "app.alive", t / "outside")) continue;
      auto fd = open_for_writing(t / "app.alive", how, kPrivateFileMode);
      EXPECT_FALSE(fd.ok());
      EXPECT_TRUE(test::kept_as_planted(p, t / "app.alive", t / "outside"));
    }
  }
  TempDir t;
  test::write_text(t / "log", "one\n");
  for (auto [how, want] : {std::pair{WriteOpen::Append, "one\ntwo\n"}, std::pair{WriteOpen::Replace, "two\n"}}) {
    auto fd = open_for_writing(t / "log", how, kPrivateFileMode);
    ASSERT_TRUE(fd.ok()) << fd.fault.text();
    ASSERT_EQ(write_all_fd(fd->get(), "two\n"), 0);
    fd->close_now();
    EXPECT_EQ(test::read_text(t / "log"), want);
    if (how == WriteOpen::Append) test::write_text(t / "log", "one\n");
  }
}

}  // namespace
}  // namespace mir
