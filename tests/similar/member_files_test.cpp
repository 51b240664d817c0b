#include "similar/member_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "similar/stacks.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p).put('x'); }

// A folder with many shots is read from its listing, a small one and one
// crowded with other files are looked at file by file; whichever way, every
// path gets the answer a look at the file itself gives.
struct Folders {
  test::TempDir dir;
  std::vector<std::string> paths;
  fs::path many = dir / "many", few = dir / "few", crowded = dir / "crowded";

  Folders() {
    for (const auto& f : {many, few, crowded}) fs::create_directories(f);
    for (std::size_t i = 0; i < kListedFolder + 20; ++i) {
      touch(many / fmt::format("{}.png", i));
      paths.push_back((many / fmt::format("{}.png", i)).string());
      paths.push_back((crowded / fmt::format("{}.png", i)).string());
    }
    for (std::size_t i = 0; i < kListedFolder + 20; i += 2) touch(crowded / fmt::format("{}.png", i));
    for (std::size_t i = 0; i < 4 * (kListedFolder + 20) + 4096; ++i) touch(crowded / fmt::format("other-{}", i));
    touch(few / "a.png");
    fs::create_directory(many / "folder.png");
    fs::create_symlink(many / "0.png", many / "link.png");
    fs::create_symlink(many / "nowhere.png", many / "dead-link.png");
    for (const char* name : {"folder.png", "link.png", "dead-link.png", "gone.png", "", "."})
      paths.push_back((many / name).string());
    paths.push_back((many / "0.png").string() + "/x");  // a file taken for a folder
    paths.push_back((few / "a.png").string());
    paths.push_back((few / "gone.png").string());
    paths.push_back("relative.png");
  }
};

TEST(MemberFiles, EveryPathAnsweredAsALookAtItsFile) {
  Folders f;
  std::vector<std::string_view> views(f.paths.begin(), f.paths.end());
  MemberFiles files(views);
  std::size_t there = 0;
  for (const auto& p : f.paths) {
    EXPECT_EQ(files.exists(p), image_file_exists(p)) << p;
    there += image_file_exists(p);
  }
  EXPECT_GT(there, kListedFolder);
}

TEST(MemberFiles, ListingHoldsFilesAndFoldersButNoLinks) {
  Folders f;
  const auto many = list_folder(f.many.string(), 1'000'000);
  ASSERT_TRUE(many);
  EXPECT_TRUE(many->names.contains("0.png"));
  EXPECT_TRUE(many->names.contains("folder.png"));
  EXPECT_FALSE(many->names.contains("link.png"));       // looked at on its own
  EXPECT_FALSE(many->names.contains("dead-link.png"));
  EXPECT_FALSE(many->names.contains("gone.png"));
  EXPECT_FALSE(list_folder(f.crowded.string(), 4 * (kListedFolder + 20) + 4096)) << "past its limit";
  EXPECT_FALSE(list_folder((f.dir / "no-such-folder").string(), 100));
  EXPECT_FALSE(list_folder((f.many / "0.png").string(), 100)) << "a file, not a folder";
}

// The stacks with the files on disk are the stacks with a look at each file.
TEST(MemberFiles, StacksFromListingsEqualStacksFromLooks) {
  test::TempDir dir;
  StackSnapshot snap;
  for (std::size_t i = 0; i < 2 * kListedFolder; ++i) {
    StackShot s;
    s.id = fmt::format("{:016x}", i);
    s.path = (dir / (s.id + ".png")).string();
    s.width = 1920, s.height = 1080, s.ts = static_cast<std::int64_t>(i), s.bytes = 10 + i;
    if (i % 7 != 3) touch(s.path);  // the others' files are gone
    ImageFingerprint fp;
    fp.words[0] = i / 3;  // threes of the same picture
    fp.words[1] = ~std::uint64_t{0} * (i / 3 % 2);
    fp.words[2] = (i / 3) * 0x9E3779B97F4A7C15ull;
    fp.words[3] = ~fp.words[2];
    snap.shots.push_back(std::move(s));
    snap.fingerprints.push_back(fp);
  }
  const auto stacks = stacks_of(snap);
  EXPECT_EQ(stacks, stacks_of(snap, image_file_exists));
  EXPECT_GT(stacks.size(), kListedFolder / 2);
}

}  // namespace
}  // namespace mir
