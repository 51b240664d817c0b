/*
 * Tests the settings. default_settings derives the export folder from HOME and the XDG user-dirs
 * file. read_settings_text takes a JSON object, uses defaults for missing keys, and fails as a
 * whole on any bad value, repeated key or stray byte. save_settings and serialize_settings write
 * every field in declaration order. The settings and rules readers and savers are also run against
 * things that are not regular files at settings.json, rules.json or their temporary names,
 * checking what is copied to .bad, moved aside or cleared, and that each case is logged.
 */
#include "library/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

#include "library/paths.h"
#include "library/rules.h"
#include "library/state.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/planted.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::read_text;
using test::write_text;

TEST(Settings, DefaultsAndExportFolderFromXdgDocuments) {
  test::TempDir t;
  // HOME points at the temporary folder and XDG_CONFIG_HOME is unset, for this scope only, so the
  // user-dirs file is looked for under HOME/.config.
  test::ScopedEnv home("HOME", t.path().string()), cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(default_settings().export_dir, (t.path() / "Міреланта" / "Тексти").string());
  // The comment line must be skipped and $HOME expanded against the temporary HOME, so the export
  // folder moves under the documents folder.
  write_text(t / ".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Документи\"\n");
  Settings s = default_settings();
  EXPECT_EQ(s.export_dir, (t.path() / "Документи" / "Міреланта" / "Тексти").string());
  // The remaining defaults are checked one by one, so a change to any default shows up here.
  EXPECT_EQ(s.keep_days, 14u);
  EXPECT_EQ(s.ocr_langs, (std::vector<std::string>{"ukr", "eng", "rus"}));
  EXPECT_EQ(s.theme, "system");
  EXPECT_EQ(s.quick_hotkey, "Ctrl+Alt+V");
  EXPECT_EQ(s.langs_rev, 1u);
  EXPECT_EQ(s.ui_lang_rev, 1u);
  EXPECT_EQ(s.cleanup_day, 5u);
}

TEST(Settings, ReadingTakesDefaultsForMissingKeysAndFailsWhole) {
  Settings d = default_settings();
  // An empty object reads back exactly as the defaults.
  EXPECT_EQ(*read_settings_text("{}"), d);
  // Unknown keys are skipped, nested content included. Keys that are not given keep their
  // defaults, as langs_rev shows.
  auto partial = read_settings_text(R"({"keep_days": 30, "unknown": {"x": [1]}, "theme": "dark"})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->keep_days, 30u);
  EXPECT_EQ(partial->theme, "dark");
  EXPECT_EQ(partial->langs_rev, 1u);

  // Each text fails exactly once: a negative, quoted or fractional count, null for a boolean, a
  // repeated key, a number in the language list, 2^63 (one past the largest signed 64-bit value),
  // a top-level array, trailing text, and 2^32 for a 32-bit field.
  const char* bad[] = {
      R"({"keep_days": -1})",       R"({"keep_days": "14"})",      R"({"keep_days": 1.5})",
      R"({"capture": null})",       R"({"keep_days": 1, "keep_days": 2})",
      R"({"ocr_langs": ["ukr", 1]})", R"({"expiry_notice": 9223372036854775808})",
      R"([])",                      R"({} trailing)",              R"({"cleanup_day": 4294967296})",
  };
  for (const char* text : bad) EXPECT_FALSE(read_settings_text(text).ok()) << text;
  // The error for a wrong top-level type names the struct being read.
  EXPECT_NE(read_settings_text("[]").error().find("struct Settings"), std::string::npos);
}

TEST(Settings, RepeatsAndStrayBytesAsTheFileFormatSays) {
  using namespace std::string_literals;
  // keep_days is checked only when the case is expected to succeed.
  struct Case {
    std::string text;
    bool ok;
    std::uint32_t keep_days;  // when ok
  };
  // The NUL cases are built with the s suffix so the std::string keeps the NUL and the bytes after
  // it. A plain literal would end at the NUL, and those bytes would never reach the reader.
  const Case cases[] = {
      {R"({"keep_days": 3, "keep_days": 4})", false, 0},                  // a known key twice
      {R"({"keep_days": 3, "x": 1, "x": 2})", true, 3},                  // an unknown key twice
      {R"({"x": {"keep_days": 1, "keep_days": 2}, "keep_days": 3})", true, 3},  // inside an unknown member
      {R"({"x": [{"a": 1, "a": 2}], "keep_days": 3})", true, 3},
      {"{\"keep_days\": 3}\0garbage"s, false, 0},                          // bytes after a NUL
      {"{\"keep_days\": 3}\0"s, false, 0},
      {"{\"keep_days\": \"3\0\"}"s, false, 0},                             // NUL inside a string
      {"\xEF\xBB\xBF{\"keep_days\": 3}", true, 3},                          // leading byte-order mark
      {"{\"keep_days\": 3}\xEF\xBB\xBF", false, 0},                          // not at the start
      {"{\"keep_days\": 3} \t\r\n", true, 3},                                // white space after the value
      {"{\"keep_days\": 3} \v", false, 0},                                   // not JSON white space
  };
  for (const auto& c : cases) {
    auto r = read_settings_text(c.text);
    EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.text);
    // r.ok() is checked as well, so a failed result is never dereferenced when the ok expectation
    // has already failed.
    if (r.ok() && c.ok) {
      EXPECT_EQ(r->keep_days, c.keep_days) << testing::PrintToString(c.text);
    }
  }
  // The error for a repeated known key names that key.
  EXPECT_NE(read_settings_text(R"({"theme": "a", "theme": "b"})").error().find("theme"), std::string::npos);
}

TEST(Settings, FileFormIsPrettyInFieldOrderWithoutFinalNewline) {
  LibraryFixture f;
  auto& s = f.state();
  // An empty language list tests the empty-array form. The backslashes and Cyrillic in the path
  // test string escaping.
  s.settings.ocr_langs = {};
  s.settings.export_dir = "C:\\Users\\Їжак";
  ASSERT_TRUE(save_settings(s).ok());
  std::string text = read_text(meta_path(s.library, "settings.json"));
  // The pretty form indents by two spaces, starts with keep_days and capture, and ends with
  // auto_ocr and a closing brace with no newline after it.
  EXPECT_TRUE(text.starts_with("{\n  \"keep_days\": 14,\n  \"capture\": true,\n"));
  EXPECT_NE(text.find("\n  \"ocr_langs\": [],\n"), std::string::npos);
  EXPECT_NE(text.find(R"("export_dir": "C:\\Users\\Їжак")"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"auto_ocr\": true\n}"));
  // settings.tmp is the save's temporary name, and none is left behind.
  EXPECT_FALSE(std::filesystem::exists(meta_path(s.library, "settings.tmp")));
  // The saved text reads back to equal settings.
  EXPECT_EQ(*read_settings_text(text), s.settings);

  // A non-empty list is written with one item per line at four spaces of indent.
  s.settings.ocr_langs = {"ukr", "eng"};
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_NE(read_text(meta_path(s.library, "settings.json"))
                .find("\"ocr_langs\": [\n    \"ukr\",\n    \"eng\"\n  ],"),
            std::string::npos);
}

TEST(Settings, CompactFormHasAll21KeysInOrder) {
  Settings s = default_settings();
  // export_dir is fixed so the expected text does not depend on HOME. The compact form has no
  // spaces and the same 21-key order as the pretty file.
  s.export_dir = "/x";
  EXPECT_EQ(serialize_settings(s),
            R"({"keep_days":14,"capture":true,"imported_once":false,"ocr_langs":["ukr","eng","rus"],)"
            R"("export_txt":true,"export_dir":"/x","langs_rev":1,"theme":"system","autostart":true,)"
            R"("tray_hint":false,"ui_lang":"","ui_lang_rev":1,"expiry_notice":0,"cleanup_day":5,)"
            R"("cleanup_notice":0,"first_run_done":false,"quick_hotkey":"Ctrl+Alt+V",)"
            R"("expiry_notify":true,"stack_similar":true,"protect_receipts":true,"auto_ocr":true})");
  // emit_settings_changed sends exactly one settings-changed event, and its payload is the compact
  // form.
  test::RecordingSink sink;
  ASSERT_TRUE(emit_settings_changed(sink, s).ok());
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].name, "settings-changed");
  EXPECT_EQ(sink.events[0].payload, serialize_settings(s));
}

TEST(Settings, DropSpanishKeepsTheOtherCodesInOrder) {
  Settings s;
  // Every "spa" is removed, the repeat included, and the remaining codes keep their order.
  s.ocr_langs = {"ukr", "spa", "eng", "spa"};
  drop_spanish_ocr(s);
  EXPECT_EQ(s.ocr_langs, (std::vector<std::string>{"ukr", "eng"}));
}

TEST(SettingsFile, UnusableFileIsKeptAsBadCopyBeforeDefaultsReplaceIt) {
  struct Case {
    const char* content;  // nullptr: no file
    SettingsFile::State state;
    bool bad_copy;
  };
  // A missing file gives defaults quietly. Bad JSON or a value that fails gives Invalid, and a
  // string holding byte 0xFF gives Unreadable. Both of those copy the bytes to settings.json.bad,
  // log the file name and fall back to defaults.
  const Case cases[] = {
      {nullptr, SettingsFile::State::Missing, false},
      {R"({"keep_days": 3})", SettingsFile::State::Read, false},
      {R"({"keep_days": -3})", SettingsFile::State::Invalid, true},
      {"not json", SettingsFile::State::Invalid, true},
      {"{\"theme\": \"\xff\"}", SettingsFile::State::Unreadable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "<none>");
    LibraryFixture f;
    auto file = meta_path(f.library(), "settings.json");
    if (c.content) write_text(file, c.content);
    SettingsFile got = read_settings_file(f.library());
    EXPECT_EQ(got.state, c.state);
    auto bad = file;
    // The .bad suffix is appended to the full file name, so the copy sits beside the file.
    bad += ".bad";
    EXPECT_EQ(std::filesystem::exists(bad), c.bad_copy);
    if (c.bad_copy) {
      EXPECT_EQ(read_text(bad), c.content);
      EXPECT_NE(read_text(ocr_log_path()).find("settings.json"), std::string::npos);
      EXPECT_EQ(got.settings, default_settings());
    }
    if (c.state == SettingsFile::State::Read) {
      EXPECT_EQ(got.settings.keep_days, 3u);
    }
  }
}

// settings.json and rules.json lie in the library's own metadata folder and are
// read at start: what is no file there (a FIFO would hold the start until a
// writer came, /dev/zero would fill memory) is refused at once, a link is not
// followed, and neither is copied aside; an oversized file is kept as a copy.
TEST(MetadataFiles, WhatIsNoFileIsRefusedAtOnceAndNotCopied) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    bool bad_copy;
  };
  // Each case is planted at both settings.json and rules.json. Only the oversized file, one byte
  // over kMaxSettingsFileBytes, is copied to .bad. The good target of the third case holds a valid
  // rule, so an empty rules list shows the link was not followed.
  const Case cases[] = {
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, false},
      {"link to a good file",
       [](const auto& p) {
         write_text(p.parent_path() / "elsewhere",
                    R"([{"id":"r1","on":true,"when":"app","value":"Firefox","folder":null,"tag":"x","keep":null}])");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
       },
       false},
      {"over the limit", [](const auto& p) { write_text(p, std::string(kMaxSettingsFileBytes + 1, ' ')); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture f;
    const auto settings = meta_path(f.library(), "settings.json");
    const auto rules = rules_file_path(f.library());
    c.plant(settings);
    c.plant(rules);
    SettingsFile got = read_settings_file(f.library());
    EXPECT_EQ(got.state, SettingsFile::State::Unreadable);
    EXPECT_EQ(got.settings, default_settings());
    EXPECT_TRUE(load_rules_file(f.library()).empty());
    for (auto bad : {settings, rules}) {
      bad += ".bad";
      // symlink_status checks the .bad path itself without following it.
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(bad)), c.bad_copy) << bad;
    }
    // The refusal of settings.json is logged with the file's name.
    EXPECT_NE(read_text(ocr_log_path()).find("settings.json"), std::string::npos);
  }
}

// What is no file in the place of settings.json or rules.json (a folder made
// there, a FIFO, a link) would fail every save or be lost with it: the save
// moves it aside under a name that says why, logs it and writes the file anew.
TEST(MetadataFiles, WhatIsNoFileIsMovedAsideAndTheSaveWritesAnew) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    fs::file_type kind;
  };
  const Case cases[] = {
      {"folder", [](const auto& p) { write_text(p / "inside", "the user's"); }, fs::file_type::directory},
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"link",
       [](const auto& p) {
         write_text(p.parent_path() / "elsewhere", "{}");
         fs::create_symlink("elsewhere", p);
       },
       fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture f;
    auto& state = f.state();
    const auto settings = meta_path(f.library(), "settings.json");
    const auto rules = rules_file_path(f.library());
    // The second time the first name is taken: it stays as it is.
    for (const char* aside : {".not-a-file", ".not-a-file-2"}) {
      // Each round plants afresh. The first round's moved-aside entries stay, so the second round
      // must take the next free name.
      fs::remove(settings);
      fs::remove(rules);
      c.plant(settings);
      c.plant(rules);
      // Reading refuses what is planted and leaves it alone. Only the save moves it aside.
      EXPECT_EQ(read_settings_file(f.library()).state, SettingsFile::State::Unreadable);
      state.settings.keep_days = 30;
      ASSERT_TRUE(save_settings(state).ok());
      ASSERT_TRUE(save_rules_file(f.library(), {default_rule()}).ok());
      EXPECT_EQ(read_settings_file(f.library()).settings.keep_days, 30u);
      EXPECT_EQ(load_rules_file(f.library()).size(), 1u);
      for (auto moved : {settings, rules}) {
        const std::string file = moved.string();
        moved += aside;
        // symlink_status checks the moved-aside entry itself, so a link is seen as the link and
        // not as its target.
        EXPECT_EQ(fs::symlink_status(moved).type(), c.kind) << moved;
        if (c.kind == fs::file_type::directory) {
          EXPECT_EQ(read_text(moved / "inside"), "the user's");
        }
        // The log line names the original path and the path it was moved to.
        EXPECT_NE(read_text(ocr_log_path()).find(file + " був не звичайний файл, його відкладено: " + moved.string()),
                  std::string::npos)
            << read_text(ocr_log_path());
      }
    }
  }
}

// What stands at settings.tmp or rules.json.tmp (planted, or left by someone)
// is cleared away and logged: the save succeeds at once, the file it names is
// neither written nor chmod'ed, settings.json stays a file of its own, and a
// folder keeps its content under another name.
TEST(MetadataFiles, WhatStandsAtATemporaryNameMakesWayForTheSave) {
  namespace fs = std::filesystem;
  for (test::Planted p : test::kEveryPlanted) {
    SCOPED_TRACE(test::planted_name(p));
    LibraryFixture f;
    auto& state = f.state();
    const auto settings_tmp = meta_path(f.library(), "settings.tmp");
    const auto rules_tmp = meta_path(f.library(), "rules.json.tmp");
    // A kind that cannot be planted at settings.tmp is skipped. Planting at rules.json.tmp must
    // then succeed, and an empty message means success. Each planter may refer to a path outside
    // the library.
    if (!test::planted(p, settings_tmp, f.dir() / "outside-settings")) continue;
    ASSERT_EQ(test::plant(p, rules_tmp, f.dir() / "outside-rules"), "");
    state.settings.keep_days = 30;
    ASSERT_TRUE(save_settings(state).ok());
    ASSERT_TRUE(save_rules_file(f.library(), {default_rule()}).ok());
    for (const auto& [tmp, outside] : {std::pair{settings_tmp, f.dir() / "outside-settings"},
                                       std::pair{rules_tmp, f.dir() / "outside-rules"}}) {
      // Nothing remains at the temporary name, and kept_as_planted confirms that the outside path
      // was left as it was planted.
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << tmp;
      EXPECT_TRUE(test::kept_as_planted(p, tmp, outside)) << tmp;
      EXPECT_NE(read_text(ocr_log_path()).find("на місці тимчасового файлу " + tmp.string()), std::string::npos)
          << read_text(ocr_log_path());
    }
    // Each final file is a regular file of its own and not a link to what was planted.
    for (const auto& file : {meta_path(f.library(), "settings.json"), rules_file_path(f.library())})
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    // The next start reads what was saved.
    EXPECT_EQ(read_settings_file(f.library()).settings.keep_days, 30u);
    EXPECT_EQ(load_rules_file(f.library()).size(), 1u);
  }
}

TEST(GetSettings, AnswersACopy) {
  LibraryFixture f;
  f.state().settings.keep_days = 7;
  // share puts the fixture's state behind the library lock, so get_settings reads it through that
  // lock.
  SharedLibrary lib = f.share();
  auto got = get_settings(lib);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->keep_days, 7u);
}

}  // namespace
}  // namespace mir
