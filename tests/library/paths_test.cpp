/*
 * Checks the library's path helpers: paths under the library's hidden meta folder, stripping the
 * Windows extended-length prefix, writing through a temporary file, and the OCR log kept in the
 * data home named by MIRELANTA_HOME. The log tests point that variable at a place of their own
 * through ScopedEnv, then cover the line format, rotation, concurrent appends, names taken by
 * planted links or folders, and a home that cannot be made. The launcher tests use a fake launcher
 * to see what reveal and open hand to the desktop, and how a launch failure becomes a coded error
 * plus a log line.
 */
#include "library/paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/launcher.h"
#include "support/fakes.h"
#include "support/planted.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

TEST(Paths, MetaPathAndPlainPathText) {
  EXPECT_EQ(meta_path("/p/Міреланта", "library.db"), fs::path("/p/Міреланта/.mirelanta/library.db"));
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the exact upper-case "\\?\UNC\" prefix becomes a "\\" network path, so
  // "\\?\UNC\srv\share\a.png" gives "\\srv\share\a.png"; a lower-case "unc" only loses "\\?\", and
  // paths without the prefix pass through unchanged.
  const Case cases[] = {
      {R"(\\?\C:\Users\a\b.png)", R"(C:\Users\a\b.png)"},
      {R"(\\?\UNC\srv\share\a.png)", R"(\\srv\share\a.png)"},
      {R"(\\?\unc\srv\share)", R"(unc\srv\share)"},
      {"/home/a/b.png", "/home/a/b.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_path_text(c.in), c.out);
}

TEST(Paths, AtomicTmpUsesTheTmpExtensionAndLeavesNothing) {
  TempDir t;
  // The temporary name replaces the extension, giving settings.tmp rather than settings.json.tmp,
  // and it must be gone once the write succeeds.
  ASSERT_TRUE(write_atomic_tmp(t / "settings.json", "{}").ok());
  EXPECT_EQ(read_text(t / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(t / "settings.tmp"));
}

TEST(OcrLog, LinesAndRotationBoundary) {
  TempDir t;
  ScopedEnv home("MIRELANTA_HOME", (t / "home").string());
  append_ocr_log("перший");  // creates the data home
  std::string first = read_text(t / "home/ocr.log");
  // A line is a 19-character prefix, a space, the message and a newline, so its length is 21 plus
  // the message's bytes.
  ASSERT_EQ(first.size(), 21u + std::string("перший").size());
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first.substr(19), " перший\n");

  // The limit is 1,000,000 bytes and rotation happens only when the log is already over it before
  // an append.
  write_text(t / "home/ocr.log", std::string(1'000'000, 'x'));  // exactly the limit: kept
  append_ocr_log("a");
  EXPECT_FALSE(fs::exists(t / "home/ocr.old.log"));
  EXPECT_GT(fs::file_size(t / "home/ocr.log"), 1'000'000u);

  write_text(t / "home/ocr.old.log", "older");
  // At 1,000,000 bytes plus the line "a", the log is over the limit, so this append first moves it
  // onto ocr.old.log, replacing "older", and then starts a fresh log holding only " b".
  append_ocr_log("b");  // now over the limit: moved first, replacing the older generation
  EXPECT_GT(fs::file_size(t / "home/ocr.old.log"), 1'000'000u);
  std::string fresh = read_text(t / "home/ocr.log");
  EXPECT_EQ(fresh.substr(19), " b\n");
}

TEST(OcrLog, ConcurrentWritersNeverLoseOrSplitLines) {
  TempDir t;
  ScopedEnv home("MIRELANTA_HOME", t.path().string());
  std::vector<std::thread> threads;
  // Four threads of 200 appends must leave exactly 800 newlines; a lost or interleaved write would
  // change the count.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int n = 0; n < 200; ++n) append_ocr_log("line");
    });
  for (auto& th : threads) th.join();
  std::string text = read_text(t / "ocr.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 800);
}

// A link, FIFO or folder planted at the log's name costs no line and is not
// written through: it makes way.
TEST(OcrLog, WhatStandsAtItsNameMakesWay) {
  for (test::Planted p : test::kEveryPlanted) {
    SCOPED_TRACE(test::planted_name(p));
    TempDir t;
    ScopedEnv home("MIRELANTA_HOME", t.path().string());
    // A kind that test::planted reports it could not plant is skipped.
    if (!test::planted(p, t / "ocr.log", t / "outside")) continue;
    append_ocr_log("рядок");
    // symlink_status is used so that a link pointing at a regular file does not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "ocr.log")));
    EXPECT_TRUE(read_text(t / "ocr.log").ends_with(" рядок\n"));
    EXPECT_TRUE(test::kept_as_planted(p, t / "ocr.log", t / "outside"));
  }
}

TEST(OcrLog, UnwritableDataHomeIsSilent) {
  // Nothing can be created beneath /dev/null, so the test passes only if the append swallows the
  // failure.
  ScopedEnv home("MIRELANTA_HOME", "/dev/null/nowhere");
  append_ocr_log("lost");  // must not throw or crash
}

TEST(Reveal, GoesThroughTheLauncher) {
  test::FakeLauncher launcher;
  ASSERT_TRUE(reveal_in_explorer(launcher, "/p/a b.png").ok());
  EXPECT_EQ(launcher.revealed, (std::vector<std::string>{"/p/a b.png"}));
  ASSERT_TRUE(open_with_desktop(launcher, "/p/a b#1.png").ok());
  // Open hands the desktop a file URI with the space as %20 and '#' as %23, while reveal receives
  // the raw path.
  EXPECT_EQ(launcher.opened, (std::vector<std::string>{"file:///p/a%20b%231.png"}));
}

// The page words a failure itself and shows the whole path; the system's own
// text goes only to the log.
TEST(DesktopFailure, AnswersACodeWithThePathAndLogsTheSystemsReason) {
  TempDir t;
  ScopedEnv home("MIRELANTA_HOME", t.path().string());
  fs::create_directories(t / "folder | x");
  write_text(t / "a|b.txt", "x");
  using Why = LaunchFailure::Why;
  struct Case {
    Why why;
    std::string reason;
    std::function<Status(Launcher&)> run;
    std::string answer;
  } cases[] = {
      {Why::NoProgram, "No application is registered as handling this file",
       [&](Launcher& l) { return open_with_desktop(l, t / "a|b.txt"); },
       "ERR:file|no_program|" + (t / "a|b.txt").string()},
      {Why::Failed, "vim.desktop: Unable to find terminal required for application",
       [&](Launcher& l) { return open_with_desktop(l, t / "folder | x"); },
       "ERR:folder|failed|" + (t / "folder | x").string()},
      {Why::Unsupported, "Operation not supported",
       [&](Launcher& l) { return reveal_in_explorer(l, "/p/x.png"); }, "ERR:reveal|unsupported|/p/x.png"},
  };
  for (const auto& c : cases) {
    test::FakeLauncher launcher;
    // Each answer reads ERR:<kind of target>|<failure code>|<whole path>.
    launcher.fail = LaunchFailure{c.why, c.reason};
    auto st = c.run(launcher);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.answer);
    const std::string log = read_text(t / "ocr.log");
    // The path is everything after the second '|', so a '|' inside the path survives:
    // "ERR:file|no_program|/t/a|b.txt" gives "/t/a|b.txt".
    const std::string path = c.answer.substr(c.answer.find('|', c.answer.find('|') + 1) + 1);
    // Searching back from size minus 2 skips the trailing newline and lands on the break before
    // the last line.
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last.find("«" + path + "»"), std::string::npos) << last;
    EXPECT_NE(last.find(c.reason), std::string::npos) << last;
  }
}

}  // namespace
}  // namespace mir
