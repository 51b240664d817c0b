/*
 * Tests for how import places are found, walked and previewed, each run inside a temporary home
 * folder. known_folders reads user-dirs.dirs from the config folder to find the profile, Pictures,
 * Desktop and Downloads folders. default_import_candidates turns those folders into a list of
 * places. scan_folder_images walks one place into a list of files. scan_import_candidates and
 * folder_preview_task count the files that are new to the library, with their bytes. read_places
 * checks the JSON list that the page sends.
 */
#include "import/places.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;
using test::ScopedEnv;
using test::TempDir;

// A home folder of its own with user-dirs.dirs in its own config folder.
struct Home {
  // The members are built in declaration order, so the temporary folder exists before home and
  // both environment paths are worked out from it. HOME and XDG_CONFIG_HOME point into that folder
  // while this Home is alive.
  TempDir dir;
  fs::path home = dir / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};

  // Both folders are made at once, so known_folders sees a real profile folder and user_dirs can
  // write its file without making parents.
  Home() {
    fs::create_directories(home);
    fs::create_directories(dir / "config");
  }
  // The file goes where XDG_CONFIG_HOME points, which is where known_folders reads the user folder
  // settings in these tests.
  void user_dirs(const std::string& text) const { test::write_text(dir / "config" / "user-dirs.dirs", text); }
  // Makes every missing level of the path and returns the full path, so a test can pass it
  // straight on as a root or as the library.
  fs::path mkdir(const std::string& rel) const {
    fs::create_directories(home / rel);
    return home / rel;
  }
  // Parent folders are made first. The content is only one byte by default, and the preview tests
  // pass their own bytes because the sizes are summed.
  fs::path touch(const std::string& rel, const std::string& bytes = "x") const {
    fs::create_directories((home / rel).parent_path());
    test::write_text(home / rel, bytes);
    return home / rel;
  }
};

// Sorting makes the result independent of the order in which the file system lists the folder.
std::vector<std::string> names(const std::vector<ImportFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KnownFolders, LocalisedDisabledAndMissingUserFolders) {
  struct Case {
    const char* user_dirs;
    std::optional<std::string> pictures, desktop, downloads;  // relative to home
    // Without this flag, ~/Pictures is never made, which tests the rule that Pictures is known
    // only when it exists.
    bool pictures_exists = false;  // ~/Pictures
  };
  // In the two cases with no settings, Desktop and Downloads are expected by their usual names
  // even though the test never makes them. Only Pictures depends on whether the folder exists.
  const Case cases[] = {
      // Localised names, as a Ukrainian desktop writes them.
      {"XDG_PICTURES_DIR=\"$HOME/Зображення\"\nXDG_DESKTOP_DIR=\"$HOME/Стільниця\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Завантаження\"\n",
       "Зображення", "Стільниця", "Завантаження"},
      // A folder set to the home folder itself is switched off.
      {"XDG_PICTURES_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       std::nullopt, std::nullopt, "Downloads"},
      // Not set: the usual names (Pictures only when it exists, as for the library).
      {"# nothing here\n", std::nullopt, "Desktop", "Downloads"},
      {"# nothing here\n", "Pictures", "Desktop", "Downloads", true},
  };
  // Each case gets a fresh Home, so the settings file and folders of one case can't reach the
  // next.
  for (const Case& c : cases) {
    Home h;
    h.user_dirs(c.user_dirs);
    if (c.pictures_exists) h.mkdir("Pictures");
    KnownFolders k = known_folders();
    // Compares paths relative to the home folder so the expected values need no temporary prefix.
    // An absent folder stays nullopt.
    auto rel = [&](const std::optional<fs::path>& p) -> std::optional<std::string> {
      if (!p) return std::nullopt;
      return p->lexically_relative(h.home).string();
    };
    SCOPED_TRACE(c.user_dirs);
    ASSERT_TRUE(k.profile);
    EXPECT_EQ(*k.profile, h.home);
    EXPECT_EQ(rel(k.pictures), c.pictures);
    EXPECT_EQ(rel(k.desktop), c.desktop);
    EXPECT_EQ(rel(k.downloads), c.downloads);
  }
}

// The user's Pictures folder is the localised one, yet ~/Pictures and the OneDrive picture folders
// are searched for screenshot folders as well.
TEST(ImportPlaces, ScreenshotFoldersOfEveryPictureRootThenTheUserFolders) {
  Home h;
  h.user_dirs("XDG_PICTURES_DIR=\"$HOME/Зображення\"\nXDG_DESKTOP_DIR=\"$HOME/Стільниця\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/Завантаження\"\n");
  h.mkdir("Зображення/Screenshots");
  // This folder is not in the expected list below. A name that only contains the word is not
  // taken.
  h.mkdir("Зображення/My Screenshots");
  h.mkdir("Зображення/Old/Screenshots");  // one level too deep
  // It is expected below under its upper-case name, so folder names are matched regardless of
  // letter case.
  h.mkdir("Pictures/SCREENSHOTS");
  h.mkdir("OneDrive/Pictures/Знімки екрана");
  h.mkdir("OneDrive/Зображення/ShareX");
  h.mkdir("OneDrive - Personal/Imágenes/Capturas de pantalla");
  h.mkdir("Стільниця");
  h.mkdir("Завантаження");
  // A link to a folder counts as a folder.
  h.mkdir("elsewhere/shots");
  fs::create_directory_symlink(h.home / "elsewhere/shots", h.home / "Pictures/Lightshot");
  // The library folder and what lies in it never count.
  const fs::path library = h.mkdir("Зображення/Міреланта");
  h.mkdir("Зображення/Міреланта/Screenshots");

  // The library path is passed in so that it and everything under it are kept out of the list.
  auto places = default_import_candidates(library, known_folders());
  std::vector<std::string> got;
  for (const Place& p : places)
    got.push_back(fs::path(p.path).lexically_relative(h.home).string() + " | " + p.label + " | " +
                  (p.all_images ? "all" : "named"));
  // Within one root the listing order is the file system's.
  auto sorted_range = [&](std::size_t from, std::size_t to) {
    std::sort(got.begin() + static_cast<long>(from), got.begin() + static_cast<long>(to));
  };
  // The size is asserted first, so sorted_range can't index past the end of a shorter list.
  ASSERT_EQ(got.size(), 9u) << testing::PrintToString(got);
  sorted_range(1, 3);
  // The Pictures entry is labelled with its folder name, the Desktop entry gets a fixed label that
  // differs from its folder name, and both are named-only places, not all-images ones.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Зображення/Screenshots | Знімки екрана | all",
                     "Pictures/Lightshot | Знімки екрана | all",
                     "Pictures/SCREENSHOTS | Знімки екрана | all",
                     "OneDrive/Pictures/Знімки екрана | Знімки екрана | all",
                     "OneDrive/Зображення/ShareX | Знімки екрана | all",
                     "OneDrive - Personal/Imágenes/Capturas de pantalla | Знімки екрана | all",
                     "Зображення | Зображення | named",
                     "Стільниця | Робочий стіл | named",
                     "Завантаження | Завантаження | named",
                 }));
}

// The Pictures setting has a trailing slash and the folder is also the usual ~/Pictures. Only two
// places are expected: the screenshot folder and Pictures once.
TEST(ImportPlaces, OneFolderReachedTwiceIsListedOnceAndMissingFoldersAreLeftOut) {
  Home h;
  h.user_dirs("XDG_PICTURES_DIR=\"$HOME/Pictures/\"\nXDG_DESKTOP_DIR=\"$HOME\"\n");
  h.mkdir("Pictures/Screenshots");
  // The library path does not exist here. It only has to differ from the folders being listed.
  auto places = default_import_candidates(h.dir / "library", known_folders());
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].path, (h.home / "Pictures/Screenshots").string());
  EXPECT_EQ(places[1].label, kPicturesLabel);
  // Desktop is switched off (the home folder) and Downloads does not exist.
}

// With no known folders at all, nothing is listed, even for a library path that does not exist.
TEST(ImportPlaces, NoHomeFolderLeavesOnlyWhatIsKnown) {
  EXPECT_TRUE(default_import_candidates("/nonexistent/lib", KnownFolders{}).empty());
}

// A place that is not all-images takes only files directly inside the folder whose names look like
// screenshots and that carry an accepted picture extension, in any letter case. IMG_0001.jpg fails
// on its name, screenshot.gif on its format, "screenshot" and ".png" on having no proper
// extension, and old/screenshot 2.png because it lies in a sub-folder.
TEST(FolderWalk, NamedFilesOnlyInTheFolderItself) {
  Home h;
  const Place downloads{h.mkdir("Downloads").string(), "Завантаження", false};
  for (const char* name : {"screen_2024.png", "Знімок екрана 1.jpg", "Snip 3.bmp",
                           "Screenshot from 2024-01-01.WEBP", "Bildschirmfoto.jpeg",
                           "IMG_0001.jpg", "screenshot.gif", "screenshot", ".png", "notes.txt"})
    h.touch(std::string("Downloads/") + name);
  h.touch("Downloads/old/screenshot 2.png");
  std::vector<ImportFile> out;
  scan_folder_images(downloads, out, h.dir / "library");
  EXPECT_EQ(names(out), (std::vector<std::string>{"Bildschirmfoto.jpeg", "Screenshot from 2024-01-01.WEBP",
                                                  "Snip 3.bmp", "screen_2024.png", "Знімок екрана 1.jpg"}));
  // Every file found carries the label of the place it came from.
  for (const auto& f : out) EXPECT_EQ(f.label, "Завантаження");
}

// An all-images place takes every accepted picture down to two sub-folder levels. deep/f.png lies
// three levels down and is left out. GIF is not accepted, extension case is ignored, and the
// library folder inside the root is skipped along with its thumbnails.
TEST(FolderWalk, EveryImageTwoLevelsDownButNeverTheLibrary) {
  Home h;
  const fs::path root = h.mkdir("Pictures/Screenshots");
  h.touch("Pictures/Screenshots/photo.JPG");
  h.touch("Pictures/Screenshots/a.jpeg");
  h.touch("Pictures/Screenshots/b.webp");
  h.touch("Pictures/Screenshots/c.bmp");
  h.touch("Pictures/Screenshots/anim.gif");
  h.touch("Pictures/Screenshots/2023/d.png");
  h.touch("Pictures/Screenshots/2023/05/e.png");
  h.touch("Pictures/Screenshots/2023/05/deep/f.png");
  const fs::path library = h.mkdir("Pictures/Screenshots/Міреланта");
  h.touch("Pictures/Screenshots/Міреланта/2024-01-01_10-00-00.png");
  h.touch("Pictures/Screenshots/Міреланта/.mirelanta/thumbs/0123456789abcdef.jpg");
  std::vector<ImportFile> out;
  scan_folder_images(Place{root.string(), "Знімки екрана", true}, out, library);
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.jpeg", "b.webp", "c.bmp", "d.png", "e.png", "photo.JPG"}));

  // A place inside the library finds nothing.
  out.clear();
  // The place is the library folder itself, so the skip applies even at the root.
  scan_folder_images(Place{library.string(), "x", true}, out, library);
  EXPECT_TRUE(out.empty());
  // A folder that does not exist finds nothing.
  scan_folder_images(Place{(h.home / "missing").string(), "x", true}, out, library);
  EXPECT_TRUE(out.empty());
}

// 5003 files are written, and the walk stops after 5000. Which 5000 are taken depends on listing
// order, so only the count is checked.
TEST(FolderWalk, StopsAtFiveThousandFiles) {
  Home h;
  const fs::path root = h.mkdir("many");
  // The temporary stream creates an empty file and closes it at once.
  for (int i = 0; i < 5003; ++i) std::ofstream(root / (std::to_string(i) + ".png"));
  std::vector<ImportFile> out;
  scan_folder_images(Place{root.string(), "x", true}, out, h.dir / "library");
  EXPECT_EQ(out.size(), 5000u);
}

// The expected count of 4 is a, b, sub/c and the dangling link. The bytes are 100 + 20 + 3 + 0 =
// 123. known.png is left out because its exact path is already in the library.
TEST(ImportPreview, CountsNewFilesAndTheirSizesPerPlace) {
  Home h;
  LibraryFixture f;
  const fs::path shots = h.mkdir("Pictures/Screenshots");
  h.touch("Pictures/Screenshots/a.png", std::string(100, 'a'));
  h.touch("Pictures/Screenshots/b.png", std::string(20, 'b'));
  h.touch("Pictures/Screenshots/known.png", std::string(7, 'k'));
  h.touch("Pictures/Screenshots/sub/c.png", std::string(3, 'c'));
  // The link points at a file that was never made. It is still counted, with a size of 0.
  fs::create_symlink(h.home / "gone.png", shots / "dangling.png");  // counted, size 0
  // Paths are compared exactly: another letter case is another file here.
  f.state().paths.insert((shots / "known.png").string());
  // No A.png file exists, so this entry shows that a.png is still counted: the path check is
  // exact, including letter case.
  f.state().paths.insert((shots / "A.png").string());
  auto lib = f.share();

  // The same folder is given twice with different settings, and one stat is returned per place, in
  // order.
  auto stats = scan_import_candidates(
      {Place{shots.string(), "Знімки екрана", true}, Place{shots.string(), "again", false}}, lib);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].count, 4u);
  EXPECT_EQ(stats[0].bytes, 123u);
  EXPECT_EQ(place_stat_json(stats[0]).dump(),
            R"({"path":")" + shots.string() +
                R"(","label":"Знімки екрана","all_images":true,"count":4,"bytes":123})");
  // The second place sees the same folder without sub-folders and names.
  EXPECT_EQ(stats[1].count, 0u);
}

// The label is the last path part after any trailing slash or "." is dropped. "/" and a path
// ending in ".." are kept whole, a bare relative name stays as it is, and an empty path gives an
// empty label.
TEST(ImportPreview, FolderPreviewLabelsAndAPoisonedLock) {
  struct Case {
    std::string path, label;
  };
  for (const Case& c : std::vector<Case>{{"/", "/"},
                                         {"/home/u/Pictures/", "Pictures"},
                                         {"/home/u/Pictures/.", "Pictures"},
                                         {"/home/u/..", "/home/u/.."},
                                         {"Shots", "Shots"},
                                         {"", ""}})
    EXPECT_EQ(folder_label(c.path), c.label) << c.path;

  Home h;
  h.touch("Shots/x.png", "12345");
  LibraryFixture f;
  auto lib = f.share();
  // The trailing slash does not change the label, and a single-folder preview always counts as an
  // all-images place.
  PlaceStat one = folder_preview_task((h.home / "Shots").string() + "/", lib);
  EXPECT_EQ(one.place.label, "Shots");
  EXPECT_TRUE(one.place.all_images);
  EXPECT_EQ(one.count, 1u);
  EXPECT_EQ(one.bytes, 5u);
  // A folder that does not exist gives a zero count rather than an error.
  PlaceStat missing = folder_preview_task((h.home / "nope").string(), lib);
  EXPECT_EQ(missing.count, 0u);

  // A task that failed inside the lock poisons it: previews find nothing and
  // the list of places answers the lock's text.
  try {
    auto g = lock_library(lib);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(folder_preview_task((h.home / "Shots").string(), lib).count, 0u);
  // Previews under a poisoned lock return empty results, while import_places returns the lock's
  // error text.
  EXPECT_TRUE(import_preview_task(lib, known_folders()).empty());
  auto places = import_places(lib, known_folders());
  ASSERT_FALSE(places);
  EXPECT_EQ(places.error(), "poisoned lock: another task failed inside");
}

// Keys may come in any order and extra keys are ignored. Every entry must have all three fields.
TEST(ImportPlaces, PlacesFromThePageAreReadWhole) {
  auto ok = read_places(OrderedJson::parse(
      R"([{"path":"/a","label":"A","all_images":true,"extra":1},{"all_images":false,"label":"B","path":"/b"}])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<Place>{{"/a", "A", true}, {"/b", "B", false}}));
  struct Case {
    const char* json;
    const char* error;
  };
  // Only the start of each message is compared. The path type error goes on past "path: ".
  for (const Case& c : {Case{R"({"path":"/a"})", "invalid type: object, expected a sequence"},
                        Case{R"([{"path":"/a","label":"A"}])", "missing field `all_images`"},
                        Case{R"([{"path":1,"label":"A","all_images":true}])", "path: "},
                        Case{R"([null])", "invalid type: null, expected struct Place"}}) {
    auto r = read_places(OrderedJson::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

}  // namespace
}  // namespace mir
