/*
 * Tests how the data folder is chosen from environment variables and created, and tests the
 * file-writing helpers. ScopedEnv sets or unsets a variable for its scope, and FileSizeLimit makes
 * writes past a size fail with EFBIG, as on a full disk. write_file_via writes a temporary file
 * and then renames it over the target. The tests check that the target is replaced only by a
 * complete write, that new files get owner-only modes, and that no failed write leaves a file
 * behind.
 */
#include "common/data_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "common/files.h"
#include "common/inbox.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(DataHome, ResolutionOrder) {
  TempDir t;
  struct Case {
    std::optional<std::string> mirelanta_home, xdg_data, home, runtime;
    fs::path expected;
  };
  std::string d = t.path().string();
  // MIRELANTA_HOME is taken as it is, then XDG_DATA_HOME plus Mirelanta, then
  // HOME/.local/share/Mirelanta. An empty or relative XDG_DATA_HOME falls through to HOME.
  const Case cases[] = {
      {"/data/x", d + "/xdg", d, std::nullopt, "/data/x"},          // as given, nothing appended
      {"", d + "/xdg", d, std::nullopt, d + "/xdg/Mirelanta"},      // empty counts as unset
      {std::nullopt, std::nullopt, d, std::nullopt, d + "/.local/share/Mirelanta"},
      {std::nullopt, "relative", d, std::nullopt, d + "/.local/share/Mirelanta"},
  };
  for (const auto& c : cases) {
    // A nullopt value unsets the variable for this case, so variables from the test runner cannot
    // leak in.
    ScopedEnv a("MIRELANTA_HOME", c.mirelanta_home), b("XDG_DATA_HOME", c.xdg_data),
        h("HOME", c.home), r("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(data_home_dir(), c.expected);
  }
}

TEST(DataHome, EnsureCreatesThePrivateFolder) {
  TempDir t;
  // The folder "d" does not exist yet, so ensure_data_home creates the whole path.
  ScopedEnv a("MIRELANTA_HOME", std::nullopt), b("XDG_DATA_HOME", (t.path() / "d").string());
  auto home = ensure_data_home();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, t.path() / "d" / "Mirelanta");
  struct stat st{};
  ASSERT_EQ(::stat(home->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DataHome, AFolderThatExistsKeepsItsMode) {
  TempDir t;
  const fs::path shared = t.path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0755));
  // The folder already exists with mode 0755, so it must be used without changing its mode.
  ScopedEnv a("MIRELANTA_HOME", shared.string());
  ASSERT_TRUE(ensure_data_home().ok());
  struct stat st{};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Missing folders on the way are made private.
  ScopedEnv b("MIRELANTA_HOME", (shared / "a" / "b").string());
  ASSERT_TRUE(ensure_data_home().ok());
  for (const fs::path& p : {shared / "a", shared / "a" / "b"}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(Files, PrivateWritesNarrowALeftoverTemporaryFile) {
  TempDir t;
  const fs::path tmp = t / "x.tmp";
  {
    // Leaves a temporary file from an earlier run at the name the write will use, readable by
    // others.
    std::ofstream(tmp) << "old";
  }
  fs::permissions(tmp, fs::perms(0644));
  ASSERT_TRUE(write_file_via(tmp, t / "x.json", "new").ok());
  struct stat st{};
  ASSERT_EQ(::stat((t / "x.json").c_str(), &st), 0);
  // The result is 0600 even though the leftover temporary was 0644, so the write narrows the mode
  // before the rename.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir t;
  auto target = t / "settings.json", tmp = t / "settings.tmp";
  ASSERT_TRUE(write_file_via(tmp, target, "one").ok());
  ASSERT_TRUE(write_file_via(tmp, target, "two").ok());
  EXPECT_EQ(*read_file(target, kMiB, Links::Follow), "two");
  // The second write replaces the first, and the rename removes the temporary name.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(Files, FailedWriteLeavesTargetUnchanged) {
  TempDir t;
  auto target = t / "a.json";
  ASSERT_TRUE(write_file_via(t / "a.tmp", target, "old").ok());
  // A full disk: the temporary write fails before anything is renamed.
  {
    // A limit of 2 bytes makes the longer write fail partway; the limit is lifted when this scope
    // ends.
    test::FileSizeLimit full(2);
    auto st = write_file_via(t / "a.tmp", target, "new and longer");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), os_error_text(EFBIG));
  }
  // A rename that fails: the target is a non-empty folder.
  fs::create_directories(t / "dir" / "inside");
  EXPECT_FALSE(write_file_via(t / "b.tmp", t / "dir", "new").ok());
  EXPECT_EQ(*read_file(target, kMiB, Links::Follow), "old");
}

// Names are sorted so the comparison does not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails half-way (a full disk) or whose rename fails removes the
// file it wrote. (What is no file at a temporary name: files_test.cpp.)
TEST(Files, FailedWritesLeaveNothingBehind) {
  TempDir t;
  ASSERT_TRUE(write_file_via(t / "kept.tmp", t / "kept.json", "old").ok());
  test::write_text(t / "left.tmp", "from an earlier run");
  {
    test::FileSizeLimit full(4);
    // A fresh temporary name and a leftover one must both be removed after the failed write.
    for (const char* tmp : {"new.tmp", "left.tmp"}) {
      auto st = write_file_via(t / tmp, t / "new.json", "longer than four bytes");
      ASSERT_FALSE(st.ok()) << tmp;
      EXPECT_EQ(st.error(), os_error_text(EFBIG));
    }
    // A failed write through kept.tmp must not touch kept.json.
    EXPECT_FALSE(write_file_via(t / "kept.tmp", t / "kept.json", "longer than four bytes").ok());
    EXPECT_FALSE(write_file_exclusive(t / "exclusive", "longer than four bytes").ok());
    EXPECT_FALSE(inbox::write_via_part(t / "answer.json", "longer than four bytes").ok());
  }
  fs::create_directories(t / "folder" / "inside");  // a rename onto it fails
  EXPECT_FALSE(write_file_via(t / "folder.tmp", t / "folder", "x").ok());
  // Only the folder and kept.json remain, so no temporary, exclusive, part or new.json file
  // survived.
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"folder", "kept.json"}));
  EXPECT_EQ(*read_file(t / "kept.json", kMiB, Links::Follow), "old");
  // Space returns: the same writes go through.
  ASSERT_TRUE(write_file_via(t / "new.tmp", t / "new.json", "longer than four bytes").ok());
  EXPECT_EQ(*read_file(t / "new.json", kMiB, Links::Follow), "longer than four bytes");
}

TEST(Files, ExclusiveNeverReplaces) {
  TempDir t;
  ASSERT_TRUE(write_file_exclusive(t / "x", "1").ok());
  // The second exclusive write fails because x already exists, and the first content stays.
  EXPECT_FALSE(write_file_exclusive(t / "x", "2").ok());
  EXPECT_EQ(*read_file(t / "x", kMiB, Links::Follow), "1");
}

}  // namespace
}  // namespace mir
