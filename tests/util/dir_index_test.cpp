/*
 * Tests DirIndex, which answers whether paths exist from listings of the folders it was given. It
 * reads a folder again when its state changed or its last change is too recent to trust. Cases
 * cover agreement with stat, the version advancing on each re-read, and a change that restores the
 * modification time. They also cover a folder read right after a change, and folders replaced or
 * created after being added.
 */
#include "util/dir_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <thread>

#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// One millisecond in the index's unit, nanoseconds: 10 * kMs gives the 10 ms settle time.
constexpr std::int64_t kMs = 1'000'000;

// Lets the folder's last change age past the index's settle time (10 ms here),
// so that an unchanged stamp can be trusted.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(DirIndex, AnswersLikeStat) {
  TempDir d;
  write_text(d / "a.png", "x");
  fs::create_directory(d / "sub");
  fs::create_symlink(d / "a.png", d / "link.png");
  fs::create_symlink(d / "gone.png", d / "dangling.png");
  DirIndex index;
  index.add_folder(d.path());
  // Adding a folder that cannot be read is accepted; its paths are left to stat.
  index.add_folder(d / "missing");
  struct Case {
    fs::path path;
    bool exists;
    bool known;
  };
  const Case cases[] = {
      {d / "a.png", true, true},
      {d / "b.png", false, true},
      {d / "sub", true, true},
      {d / "link.png", true, false},
      {d / "dangling.png", false, false},
      {d / "sub/a.png", false, false},     // a folder not indexed: stat decides
      {d / "missing/a.png", false, false},  // an unreadable one too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(index.exists(c.path.string()), c.exists);
    // known has a value only for names answered from an indexed listing. For links and paths
    // outside indexed folders, exists falls back to stat, so a dangling link reads as absent.
    EXPECT_EQ(index.known(c.path.string()).has_value(), c.known);
  }
}

TEST(DirIndex, ReadsAFolderAgainOnlyWhenItChanged) {
  TempDir d;
  write_text(d / "a.png", "x");
  // Ages the folder's stamp before the first read, so that read is trusted and refresh has nothing
  // to do.
  settle();
  DirIndex index(10 * kMs);
  index.add_folder(d.path());
  auto version = index.version();
  EXPECT_TRUE(index.current());
  EXPECT_FALSE(index.refresh());
  EXPECT_EQ(index.version(), version);

  struct Case {
    const char* name;
    std::function<void()> change;
    const char* file;
    bool exists;
  };
  const Case cases[] = {
      {"a file added", [&] { write_text(d / "b.png", "x"); }, "b.png", true},
      {"a file removed", [&] { fs::remove(d / "a.png"); }, "a.png", false},
      {"a file renamed in", [&] { fs::rename(d / "b.png", d / "c.png"); }, "c.png", true},
      {"the time stamp put back", [&] {
         struct stat st {};
         ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
         write_text(d / "d.png", "x");
         // Restores the folder's access and modification times after the write, so the index must
         // notice the change by something other than the modification time.
         timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, d.path().c_str(), times, 0), 0);
       }, "d.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    c.change();
    EXPECT_FALSE(index.current());
    EXPECT_TRUE(index.refresh());
    EXPECT_NE(index.version(), version);
    version = index.version();
    EXPECT_EQ(index.exists((d / c.file).string()), c.exists);
  }
}

TEST(DirIndex, AFolderReadRightAfterAChangeIsReadAgain) {
  TempDir d;
  DirIndex index;  // the default settle time: two seconds
  index.add_folder(d.path());
  write_text(d / "a.png", "x");  // may carry the same stamp as the folder's last change
  // The listing now includes a.png, but the folder changed within the settle time, so the index is
  // still not current.
  EXPECT_TRUE(index.refresh());
  EXPECT_TRUE(index.exists((d / "a.png").string()));
  EXPECT_FALSE(index.current());
  EXPECT_TRUE(index.refresh());  // still too fresh to trust
}

TEST(DirIndex, FollowsAFolderReplacedOrAppearingLater) {
  TempDir d;
  fs::create_directory(d / "f");
  write_text(d / "f/a.png", "x");
  settle();
  DirIndex index(10 * kMs);
  index.add_folder(d / "f");
  index.add_folder(d / "later");
  EXPECT_TRUE(index.exists((d / "f/a.png").string()));

  settle();
  fs::rename(d / "f", d / "old");
  fs::create_directory(d / "f");
  EXPECT_TRUE(index.refresh());
  EXPECT_FALSE(index.exists((d / "f/a.png").string()));

  fs::create_directory(d / "later");
  write_text(d / "later/b.png", "x");
  EXPECT_TRUE(index.refresh());
  // An engaged false shows the new folder was listed: c.png is known to be absent rather than left
  // to stat.
  EXPECT_EQ(index.known((d / "later/c.png").string()), std::optional<bool>(false));
  EXPECT_TRUE(index.exists((d / "later/b.png").string()));
}

}  // namespace
}  // namespace mir
