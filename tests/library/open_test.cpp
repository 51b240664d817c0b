#include "library/open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/time.h"
#include "library/backup.h"
#include "library/index_rebuild.h"
#include "library/rules.h"
#include "library/paths.h"
#include "library/record.h"
#include "library/text_index.h"
#include "library/texts.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

struct Start {
  TempDir t;
  ScopedEnv home{"MIRELANTA_HOME", (t / "home").string()};
  fs::path library = t / "Міреланта";
  test::FakeFileScope scope;
  test::FakeTrash trash;
  fs::path meta(const char* name) { return meta_path(library, name); }
  SharedLibrary open() {
    auto lib = open_library(library, scope, trash);
    EXPECT_TRUE(lib.ok()) << lib.error();
    return lib.ok() ? *lib : nullptr;
  }
};

TEST(OpenLibrary, FirstStartCreatesEverythingAndSavesNothing) {
  Start s;
  SharedLibrary lib = s.open();
  ASSERT_TRUE(lib);
  EXPECT_TRUE(fs::is_directory(s.meta("thumbs")));
  EXPECT_TRUE(fs::exists(s.meta("library.db")));
  EXPECT_FALSE(fs::exists(s.meta("settings.json")));
  EXPECT_EQ(s.scope.folders, (std::vector<fs::path>{s.meta("thumbs")}));
  auto g = lock_library(lib);
  EXPECT_FALSE((*g)->settings.first_run_done);
  EXPECT_TRUE((*g)->shots.empty());
  EXPECT_EQ(*user_version((*g)->db), 2);
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What the program makes for itself is private; a folder that exists keeps its
// mode; the library folder of pictures follows the umask.
TEST(OpenLibrary, ItsOwnFoldersAndFilesArePrivate) {
  Start s;
  const mode_t old_umask = ::umask(022);
  SharedLibrary lib = s.open();
  ASSERT_TRUE(lib);
  {
    auto g = lock_library(lib);
    ASSERT_TRUE(save_settings(**g).ok());
    ASSERT_TRUE(save_rules_file((*g)->library, {}).ok());
    ASSERT_TRUE(create_backup(**g, now_ms()).ok());
  }
  append_ocr_log("рядок");
  ::umask(old_umask);
  EXPECT_EQ(mode_of(s.library), 0755u);
  for (const char* dir : {".", "thumbs", "backup"}) EXPECT_EQ(mode_of(s.meta(dir)), 0700u) << dir;
  for (const char* file : {"library.db", "library.db-wal", "settings.json", "rules.json"})
    EXPECT_EQ(mode_of(s.meta(file)), 0600u) << file;
  for (const auto& e : fs::directory_iterator(s.meta("backup"))) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
  EXPECT_EQ(mode_of(s.t / "home"), 0700u);
  EXPECT_EQ(mode_of(ocr_log_path()), 0600u);
}

TEST(OpenLibrary, ADataHomeAndLibraryThatExistKeepTheirModes) {
  Start s;
  fs::create_directories(s.t / "home");
  fs::create_directories(s.meta("thumbs"));
  for (const fs::path& p : {s.t / "home", s.library, s.meta("."), s.meta("thumbs")})
    fs::permissions(p, fs::perms(0755));
  SharedLibrary lib = s.open();
  ASSERT_TRUE(lib);
  append_ocr_log("рядок");
  for (const fs::path& p : {s.t / "home", s.library, s.meta("."), s.meta("thumbs")}) EXPECT_EQ(mode_of(p), 0755u) << p;
  EXPECT_EQ(mode_of(ocr_log_path()), 0600u);
}

void age(const fs::path& p, std::int64_t ms_ago) {
  const std::int64_t ms = now_ms() - ms_ago;
  const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  const timespec both[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// What a kill or a full disk left in the program's own folders goes at the next
// start; the thumbnails of shots, files of others and anything written just now
// (an add in flight) stay.
TEST(OpenLibrary, LeftoversOfCutShortWritesGoAtTheStart) {
  Start s;
  const std::string shot = "0123456789abcdef", gone = "fedcba9876543210";
  {
    SharedLibrary lib = s.open();
    ASSERT_TRUE(lib);
    auto g = lock_library(lib);
    ASSERT_TRUE(save_shot_row((*g)->db, test::sample_record(shot)).ok());
  }
  const fs::path thumbs = s.meta("thumbs"), backups = s.meta("backup");
  fs::create_directories(backups);
  struct File {
    fs::path path;
    bool stays;
  };
  const File files[] = {
      {thumbs / (shot + ".jpg"), true},
      {thumbs / (gone + ".jpg"), false},           // written before its row, never committed
      {thumbs / (shot + ".4242.part"), false},     // a thumbnail write cut short
      {thumbs / (gone + ".part"), false},
      {thumbs / "shoot-main.png", true},           // not ours
      {thumbs / "notes.jpg", true},                // not a shot's name
      {backups / "library-2024-01-01_10-00-00.db", true},
      {backups / "library-2024-01-02_10-00-00.part", false},
      {backups / "library-2024-01-02_10-00-00.part-journal", false},
      {backups / "before-restore-2024-01-03_10-00-00.part", false},
      {backups / "notes.part", true},
  };
  for (const File& f : files) {
    write_text(f.path, "x");
    age(f.path, 60'000);
  }
  const fs::path fresh = thumbs / "00000000000000aa.jpg";  // an add may be about to commit it
  write_text(fresh, "x");
  const fs::path link = thumbs / "00000000000000bb.jpg";   // only regular files go
  fs::create_symlink(thumbs / (shot + ".jpg"), link);
  age(link, 60'000);

  SharedLibrary lib = s.open();
  ASSERT_TRUE(lib);
  for (const File& f : files) EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(read_text(ocr_log_path()).find("Прибрано залишки перерваних записів: 6"), std::string::npos)
      << read_text(ocr_log_path());
}

TEST(OpenLibrary, SettingsMigrations) {
  struct Case {
    const char* file;
    bool first_run_done;
    std::vector<std::string> langs;
    std::string ui_lang;
    bool saved;
  };
  const Case cases[] = {
      {"{}", true, {"ukr", "eng", "rus"}, "", true},
      // A file that does not parse stays until the user saves (it keeps expiry off).
      {"not json at all", true, {"ukr", "eng", "rus"}, "", false},
      {R"({"first_run_done": true, "langs_rev": 0, "keep_days": -1})", false, {"ukr", "eng", "rus"}, "", false},
      {R"({"first_run_done": false, "langs_rev": 0, "ocr_langs": ["spa"]})", false, {"spa"}, "", true},
      {R"({"first_run_done": false, "langs_rev": 0, "ocr_langs": ["ukr", "spa", "spa"]})", false, {"ukr"}, "",
       true},
      {R"({"first_run_done": true, "ui_lang_rev": 0, "ui_lang": "en"})", true, {"ukr", "eng", "rus"}, "en", true},
      {R"({"first_run_done": true, "ui_lang_rev": 0})", true, {"ukr", "eng", "rus"}, "uk", true},
      {R"({"first_run_done": true, "ocr_langs": ["UKR", "xyz"]})", true, {"ukr", "eng", "rus"}, "", false},
      {R"({"first_run_done": true, "ocr_langs": ["deu", "deu", "ita"]})", true, {"deu", "deu", "ita"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Start s;
    write_text(s.meta("settings.json"), c.file);
    SharedLibrary lib = s.open();
    ASSERT_TRUE(lib);
    auto g = lock_library(lib);
    const Settings& set = (*g)->settings;
    EXPECT_EQ(set.first_run_done, c.first_run_done);
    EXPECT_EQ(set.ocr_langs, c.langs);
    EXPECT_EQ(set.ui_lang, c.ui_lang);
    EXPECT_EQ(read_text(s.meta("settings.json")) != c.file, c.saved);
  }
}

TEST(OpenLibrary, InvalidUtf8SettingsAreTreatedAsMissingButKept) {
  Start s;
  write_text(s.meta("settings.json"), "{\"theme\": \"\xff\"}");
  SharedLibrary lib = s.open();
  auto g = lock_library(lib);
  EXPECT_FALSE((*g)->settings.first_run_done);
  EXPECT_EQ(read_text(s.meta("settings.json")), "{\"theme\": \"\xff\"}");
  EXPECT_TRUE(fs::exists(s.meta("settings.json.bad")));
}

// Shots of a library whose settings could not be read must not expire by the
// defaults' keep time on that start; with readable settings they do.
TEST(OpenLibrary, UnreadableSettingsSkipTheStartUpExpiry) {
  for (bool broken : {true, false}) {
    SCOPED_TRACE(broken);
    Start s;
    {
      auto db = open_database((fs::create_directories(s.meta("thumbs")), s.meta("library.db")));
      ASSERT_TRUE(run_schema(*db).ok() && migrate_schema(*db).ok());
      Record r = test::sample_record("aaaaaaaaaaaaaaaa");
      r.added = now_ms() - 60 * kDayMs;
      ASSERT_TRUE(save_shot_row(*db, r).ok());
    }
    write_text(s.meta("settings.json"), broken ? R"({"keep_days": -1, "first_run_done": true})"
                                               : R"({"keep_days": 14, "first_run_done": true})");
    SharedLibrary lib = s.open();
    auto g = lock_library(lib);
    ASSERT_EQ((*g)->shots.size(), 1u);
    EXPECT_EQ((*g)->shots[0].trashed.has_value(), !broken);
    EXPECT_EQ((*g)->settings_unreadable, broken);
  }
}

// The start of a library whose text index an older version wrote does not
// rebuild the index: the library is there at once and search answers from the
// old index; the rebuild beside it ends with the same answers.
TEST(OpenLibrary, AnOldTextIndexIsRebuiltAfterTheStart) {
  Start s;
  constexpr int kShots = 50;
  {
    auto db = open_database((fs::create_directories(s.meta("thumbs")), s.meta("library.db")));
    ASSERT_TRUE(run_schema(*db).ok() && migrate_schema(*db).ok());
    ASSERT_TRUE(db->exec("PRAGMA application_id=0").ok());
    for (int i = 0; i < kShots; ++i) {
      const std::string id = fmt::format("{:016x}", i);
      ASSERT_TRUE(save_shot_row(*db, test::sample_record(id)).ok());
      const std::string text = fmt::format("{} shot{}", i % 2 ? "invoice" : "receipt", i);
      auto q = Stmt::prepare(*db, "INSERT INTO texts (id,text) VALUES (?1,?2)");
      q->bind(1, std::string_view(id)).bind(2, std::string_view(text));
      ASSERT_TRUE(q->run().ok());
      // The old writer's index rows: newest first, at rowids of their own.
      auto f = Stmt::prepare(*db, "INSERT INTO texts_fts (rowid,id,text) VALUES (?1,?2,?3)");
      f->bind(1, std::int64_t{1000 - i}).bind(2, std::string_view(id)).bind(3, std::string_view(text));
      ASSERT_TRUE(f->run().ok());
    }
  }
  SharedLibrary lib = s.open();
  ASSERT_TRUE(lib);
  {
    auto g = lock_library(lib);
    EXPECT_EQ((*g)->shots.size(), std::size_t{kShots});
    EXPECT_FALSE(*text_index_aligned((*g)->db));
  }
  auto answers = [&] {
    std::vector<std::size_t> counts;
    for (const char* q : {"invoice", "receipt", "shot7", "shot49"}) counts.push_back(search_text(lib, q)->size());
    return counts;
  };
  const std::vector<std::size_t> expected = {25, 25, 1, 1};
  EXPECT_EQ(answers(), expected);
  std::vector<std::int64_t> reached;
  ASSERT_TRUE(realign_text_index_beside(lib, 20, [&](const RealignStep& step) {
    reached.push_back(step.copied_to);
    if (!step.done) {
      EXPECT_EQ(answers(), expected);
    }
  }));
  EXPECT_EQ(reached, (std::vector<std::int64_t>{20, 40, 50, 50, 50, 50, 50}));  // then the old index goes
  EXPECT_EQ(answers(), expected);
  auto g = lock_library(lib);
  EXPECT_EQ(*application_id((*g)->db), kOrphanRowsSwept);
}

TEST(OpenLibrary, RulesWithTrailingTextAreNotLoadedAndLeftAsTheyLie) {
  Start s;
  write_text(s.meta("rules.json"), R"([{"id": "r1"}] trailing)");
  SharedLibrary lib = s.open();
  auto g = lock_library(lib);
  EXPECT_TRUE((*g)->rules.empty());
  EXPECT_EQ(read_text(s.meta("rules.json")), R"([{"id": "r1"}] trailing)");
}

TEST(OpenLibrary, ScopeFailureEndsTheStart) {
  Start s;
  struct Refusing : test::FakeFileScope {
    Status allow_folder(const fs::path&) override { return err("scope closed"); }
  } refusing;
  auto lib = open_library(s.library, refusing, s.trash);
  ASSERT_FALSE(lib.ok());
  EXPECT_EQ(lib.error(), "scope closed");
}

TEST(OpenLibrary, FolderThatCannotBeCreatedEndsTheStart) {
  Start s;
  write_text(s.t / "file", "x");
  auto lib = open_library(s.t / "file" / "lib", s.scope, s.trash);
  ASSERT_FALSE(lib.ok());
  EXPECT_NE(lib.error().find("file/lib"), std::string::npos) << lib.error();
}

// The library goes where the import looks for pictures: the configured Pictures
// folder, else ~/Pictures when it exists, else the home folder. A library that
// an earlier version made in the home folder stays there.
TEST(OpenLibrary, LibraryFolderFollowsThePicturesFolder) {
  TempDir t;
  ScopedEnv home("HOME", t.path().string()), cfg("XDG_CONFIG_HOME", std::nullopt);
  const fs::path in_home = t / "Міреланта", in_pictures = t / "Pictures" / "Міреланта";
  EXPECT_EQ(choose_library_folder(), in_home);
  fs::create_directories(t / "Pictures");
  EXPECT_EQ(choose_library_folder(), in_pictures);
  fs::create_directories(in_home);  // a folder of that name alone is no library
  EXPECT_EQ(choose_library_folder(), in_pictures);
  fs::create_directories(in_home / ".mirelanta");
  EXPECT_EQ(choose_library_folder(), in_home);
  fs::create_directories(in_pictures / ".mirelanta");  // once there is one in Pictures, it wins
  EXPECT_EQ(choose_library_folder(), in_pictures);

  write_text(t / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Зображення\"\n");
  EXPECT_EQ(choose_library_folder(), t.path() / "Зображення" / "Міреланта");
  // Pictures set to the home folder is switched off, as for the import.
  write_text(t / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\n");
  EXPECT_EQ(choose_library_folder(), in_home);
}

}  // namespace
}  // namespace mir
