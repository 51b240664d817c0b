/*
 * Tests opening a library folder and finding the default one. Opening creates the thumbs folder
 * and library.db under the library and reads a settings file written beforehand. It fails with a
 * message that names the blocking path when a file stands where a folder must go. The default
 * folder follows the pictures folder named in the XDG user-dirs file.
 */
#include "shell/open_library_minimal.h"

#include <gtest/gtest.h>

#include "library/paths.h"
#include "library/settings.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

TEST(OpenLibrary, CreatesTheFoldersAndReadsTheStoredSettings) {
  TempDir dir;
  ScopedEnv home("MIRELANTA_HOME", (dir / "home").string());
  fs::path library = dir / "Pictures/Міреланта";
  Settings s = default_settings();
  s.keep_days = 3;
  s.tray_hint = true;
  // The settings file is written before opening, so the keep_days of 3 and tray_hint read back
  // show that opening reads it rather than replacing it.
  write_text(dir / "Pictures/Міреланта/.mirelanta/settings.json", settings_file_text(s));

  auto lib = open_library_minimal_at(library);
  ASSERT_TRUE(lib.ok()) << lib.error();
  EXPECT_TRUE(fs::is_directory(meta_path(library, "thumbs")));
  EXPECT_TRUE(fs::exists(meta_path(library, "library.db")));
  auto guard = lock_library(*lib);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ((*guard)->library, library);
  EXPECT_EQ((*guard)->settings.keep_days, 3u);
  EXPECT_TRUE((*guard)->settings.tray_hint);
  EXPECT_TRUE((*guard)->shots.empty());
}

TEST(OpenLibrary, AnUnwritableLocationFailsWithTheSystemsText) {
  TempDir dir;
  ScopedEnv home("MIRELANTA_HOME", (dir / "home").string());
  write_text(dir / "blocker", "a file where the library folder should go");
  // The parent of the library path is a regular file, so creating folders under it fails.
  auto lib = open_library_minimal_at(dir / "blocker/Міреланта");
  ASSERT_FALSE(lib.ok());
  EXPECT_NE(lib.error().find("blocker"), std::string::npos) << lib.error();
}

TEST(OpenLibrary, TheDefaultFolderIsInPictures) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  fs::create_directories(dir / "Bilder");
  // $HOME in the value stands for the HOME set above, so the pictures folder resolves to the
  // Bilder folder inside the temporary folder.
  write_text(dir / "config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(default_library_dir(), dir / "Bilder/Міреланта");
}

}  // namespace
}  // namespace mir::test
