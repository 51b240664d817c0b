/*
 * Tests for the program-information text placed in reports. They cover masking the home folder,
 * reading the system version from an os-release file, and reading UI facts sent by the page. They
 * also check the ten lines program_info_text builds from library state, program facts and UI info,
 * and the report_preview command through the dispatcher.
 */
#include "report/program_info.h"

#include <gtest/gtest.h>

#include "library/paths.h"
#include "library/settings.h"
#include "shell/commands.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

TEST(HideUserProfile, MasksTheHomeFolderAlsoInJson) {
  // Matching is an exact, case-sensitive prefix match. A home with a trailing slash matches
  // without it, and inside JSON the escaped form of the home, with \" for a quote, is masked too.
  // A home of two bytes or fewer, empty included, masks nothing.
  struct Case {
    std::string home, text, want;
  } cases[] = {
      {"/home/anna", "/home/anna/Pictures and /home/anna", "~/Pictures and ~"},
      {"/home/anna/", "/home/anna/x", "~/x"},  // a trailing slash of $HOME
      {"/home/anna", "/HOME/anna/x /home/ann", "/HOME/anna/x /home/ann"},
      {"/home/a\"b", R"({"export_dir":"/home/a\"b/Тексти"} /home/a"b)", R"({"export_dir":"~/Тексти"} ~)"},
      {"/h", "/h/x", "/h/x"},  // two bytes or fewer: nothing masked
      {"", "/x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_user_profile(c.text, c.home), c.want) << c.home;
}

TEST(SystemVersion, FromOsRelease) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nPRETTY_NAME='Fedora \"Linux\" 40'\n", "Fedora \"Linux\" 40"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Arch\nVERSION=rolling\n", "Arch rolling"},
      {"NAME=Arch\n", "Arch"},
      {"ID=x\n", "Linux (версію не вдалося визначити)"},
  };
  for (const auto& c : cases) {
    write_text(dir / "os-release", c.text);
    EXPECT_EQ(system_version_text(dir / "os-release"), c.want) << c.text;
  }
  EXPECT_EQ(system_version_text(dir / "missing"), "Linux (версію не вдалося визначити)");
}

TEST(UiInfo, ObjectWithOptionalKeysOrAShortArray) {
  // An object may omit keys, which then stay empty, and may carry unknown ones. An array fills the
  // fields by position, lang then theme. Five items, a non-string item or a bare string are
  // refused.
  auto ui = read_ui_info(*parse_json_strict(R"({"lang":"uk","webview":"605.1","other":1})"));
  ASSERT_TRUE(ui.ok());
  EXPECT_EQ(ui->lang, "uk");
  EXPECT_EQ(ui->theme, "");
  EXPECT_EQ(ui->webview, "605.1");
  ui = read_ui_info(*parse_json_strict(R"(["en","dark"])"));
  ASSERT_TRUE(ui.ok());
  EXPECT_EQ(ui->theme, "dark");
  EXPECT_EQ(ui->screen, "");
  for (const char* bad : {R"(["a","b","c","d","e"])", R"({"lang":1})", R"("uk")", "[1]"})
    EXPECT_FALSE(read_ui_info(*parse_json_strict(bad)).ok()) << bad;
}

struct Info : ::testing::Test {
  TempDir dir;
  fs::path home = dir / "home";
  ScopedEnv home_env{"HOME", home.string()};
  LibraryState state;
  ProgramFacts facts;

  // The library and the export folder both lie under HOME, so the library line and the settings
  // hold the path that must be masked.
  void SetUp() override {
    state.library = home / "Pictures" / "Міреланта";
    fs::create_directories(state.library / ".mirelanta");
    state.settings = default_settings();
    state.settings.export_dir = (home / "Documents" / "Тексти").string();
    facts.version = "0.4.9";
    facts.system = "Debian GNU/Linux 12 (bookworm)";
    facts.web_engine_version = "2.40.5";
    facts.hotkey = {"Ctrl+Alt+V", true, std::nullopt};
  }
  Record shot(const std::string& id, bool file) {
    Record r = sample_record(id);
    r.path = (state.library / (id + ".png")).string();
    if (file) write_text(r.path, "png");
    return r;
  }
  // The text is split on LF, so the result has one more item than the text has LFs.
  std::vector<std::string> lines(const UiInfo& ui = {}) {
    std::string text = program_info_text(state, facts, ui);
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (std::size_t lf; (lf = text.find('\n', pos)) != std::string::npos; pos = lf + 1)
      out.push_back(text.substr(pos, lf - pos));
    out.push_back(text.substr(pos));
    return out;
  }
};

TEST_F(Info, TenLinesWithTheHomeFolderMasked) {
  Record a = shot("000000000000000a", true), b = shot("000000000000000b", true),
         c = shot("000000000000000c", true), gone = shot("000000000000000d", false);
  // a is in the trash and b is pinned; gone is pinned too, but without a file it is not counted at
  // all.
  a.trashed = 1;
  b.pinned = true;
  gone.pinned = true;  // no file: not counted at all
  a.tags = {"Чек"};
  // "Чек" and "чек" count as one tag, so together with "робота" there are two.
  b.tags = {"чек", "робота"};
  for (auto* r : {&a, &b, &c, &gone}) state.shots.push_back(*r);
  state.folders = {{1, "Робота", "#3c78d8"}, {2, "Дім", "#6aa84f"}};
  write_text(state.library / ".mirelanta" / "library.db", "");
  // 1,572,864 bytes is 1.5 × 1,048,576, shown with one decimal.
  fs::resize_file(state.library / ".mirelanta" / "library.db", 1'572'864);
  facts.hotkey = {"Ctrl+Alt+Q", false, "ERR:hotkey|Ctrl+Alt+Q"};

  std::string settings = serialize_settings(state.settings);
  std::string masked = settings;
  // Only the first occurrence of home in the settings text is replaced, which is where export_dir
  // holds it.
  masked.replace(masked.find(home.string()), home.string().size(), "~");
  std::vector<std::string> want = {
      "Версія програми: 0.4.9",
#if defined(__x86_64__)
      "Система: Debian GNU/Linux 12 (bookworm) (x86_64)",
#endif
      "Мова інтерфейсу: —; тема: —; екран: —",
      "WebKitGTK: 2.40.5",  // the page named none: the core's own
      "Розпізнавання тексту: модуля немає; мови: ukr, eng, rus",
      "Панель швидкої вставки: Ctrl+Alt+Q (клавіша не зайнята)",
      "Бібліотека: ~/Pictures/Міреланта",
      "Скрінів: 3 (у кошику 1, закріплених 1); папок: 2; тегів: 2",
      "База: 1.5 МБ",
      "Налаштування: " + masked,
  };
#if defined(__x86_64__)
  // The comparison runs only on x86_64, since the system line carries the machine name.
  EXPECT_EQ(lines(), want);
#endif
  EXPECT_NE(masked, settings);
  EXPECT_EQ(program_info_text(state, facts, {}).find(home.string()), std::string::npos);
}

TEST_F(Info, PageValuesEngineAndAnEmptyLibrary) {
  facts.engine_found = true;
  facts.web_engine_version = "";
  // The page's values are printed as given, with their spaces. The blank webview counts as none,
  // and with the core version empty the line shows a dash.
  UiInfo ui{" uk ", "dark", "1920×1080 @1.5", " \t"};
  auto l = lines(ui);
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[2], "Мова інтерфейсу:  uk ; тема: dark; екран: 1920×1080 @1.5");
  EXPECT_EQ(l[3], "WebKitGTK: —");
  EXPECT_EQ(l[4], "Розпізнавання тексту: модуль є; мови: ukr, eng, rus");
  EXPECT_EQ(l[5], "Панель швидкої вставки: Ctrl+Alt+V (працює)");
  EXPECT_EQ(l[7], "Скрінів: 0 (у кошику 0, закріплених 0); папок: 0; тегів: 0");
  // A missing database file reads as 0.0.
  EXPECT_EQ(l[8], "База: 0.0 МБ");  // no database file
}

// The web view's line names a version whenever the page or the core knows one.
TEST_F(Info, WebViewLine) {
  struct Case {
    const char *page, *core, *line;
  };
  // A non-blank version from the page wins, otherwise the core's version is used, and with neither
  // the line shows a dash.
  for (const Case& c : {Case{"", "2.50.6", "WebKitGTK: 2.50.6"}, Case{" ", "2.50.6", "WebKitGTK: 2.50.6"},
                        Case{"2.50.6", "2.50.6", "WebKitGTK: 2.50.6"},
                        Case{"2.52.0", "2.50.6", "WebKitGTK: 2.52.0"}, Case{"", "", "WebKitGTK: —"}}) {
    facts.web_engine_version = c.core;
    UiInfo ui;
    ui.webview = c.page;
    EXPECT_EQ(lines(ui)[3], c.line) << "page '" << c.page << "', core '" << c.core << "'";
  }
}

TEST(ReportPreview, ThroughTheCommandAndWithAPoisonedLock) {
  LibraryFixture fx;
  FakeApp app;
  AppState state;
  state.library = fx.share();
  Dispatcher d(command_rows(), app, state, [](std::function<void()> job) { job(); });
  std::vector<CommandResult> got;
  auto reply = [&](CommandResult r) { got.push_back(std::move(r)); };
  d.dispatch("report_preview", *parse_json_strict(R"({"ui":{"lang":"uk"}})"), reply);
  ASSERT_TRUE(got.at(0).ok()) << got[0].error();
  auto text = *parse_json_strict(got[0]->text());
  EXPECT_TRUE(text.get<std::string>().starts_with("Версія програми: 0.4.9\nСистема: "));
  EXPECT_NE(text.get<std::string>().find("Мова інтерфейсу: uk; тема: —"), std::string::npos);

  // This command requires the ui key, so an empty object is refused.
  d.dispatch("report_preview", *parse_json_strict("{}"), reply);
  ASSERT_FALSE(got.at(1).ok());
  EXPECT_EQ(got[1].error(),
            "invalid args `ui` for command `report_preview`: command report_preview missing required key ui");

  // Throwing while the guard is held poisons the library lock, so the next preview fails.
  try {
    auto guard = lock_library(state.library);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  d.dispatch("report_preview", *parse_json_strict(R"({"ui":{}})"), reply);
  ASSERT_FALSE(got.at(2).ok());
  EXPECT_EQ(got[2].error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace mir::test
