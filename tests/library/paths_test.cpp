#include "library/paths.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fakes.h"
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
  ASSERT_TRUE(write_atomic_tmp(t / "settings.json", "{}").ok());
  EXPECT_EQ(read_text(t / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(t / "settings.tmp"));
}

TEST(OcrLog, LinesAndRotationBoundary) {
  TempDir t;
  ScopedEnv home("MIRELANTA_HOME", (t / "home").string());
  append_ocr_log("перший");  // creates the data home
  std::string first = read_text(t / "home/ocr.log");
  ASSERT_EQ(first.size(), 21u + std::string("перший").size());
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first.substr(19), " перший\n");

  write_text(t / "home/ocr.log", std::string(1'000'000, 'x'));  // exactly the limit: kept
  append_ocr_log("a");
  EXPECT_FALSE(fs::exists(t / "home/ocr.old.log"));
  EXPECT_GT(fs::file_size(t / "home/ocr.log"), 1'000'000u);

  write_text(t / "home/ocr.old.log", "older");
  append_ocr_log("b");  // now over the limit: moved first, replacing the older generation
  EXPECT_GT(fs::file_size(t / "home/ocr.old.log"), 1'000'000u);
  std::string fresh = read_text(t / "home/ocr.log");
  EXPECT_EQ(fresh.substr(19), " b\n");
}

TEST(OcrLog, ConcurrentWritersNeverLoseOrSplitLines) {
  TempDir t;
  ScopedEnv home("MIRELANTA_HOME", t.path().string());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int n = 0; n < 200; ++n) append_ocr_log("line");
    });
  for (auto& th : threads) th.join();
  std::string text = read_text(t / "ocr.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 800);
}

TEST(OcrLog, UnwritableDataHomeIsSilent) {
  ScopedEnv home("MIRELANTA_HOME", "/dev/null/nowhere");
  append_ocr_log("lost");  // must not throw or crash
}

TEST(Reveal, GoesThroughTheLauncherAndReportsItsFailure) {
  test::FakeLauncher launcher;
  ASSERT_TRUE(reveal_in_explorer(launcher, "/p/a b.png").ok());
  EXPECT_EQ(launcher.revealed, (std::vector<std::string>{"/p/a b.png"}));
  launcher.fail = "no file manager";
  EXPECT_EQ(reveal_in_explorer(launcher, "/p/x.png").error(), "no file manager");
}

}  // namespace
}  // namespace mir
