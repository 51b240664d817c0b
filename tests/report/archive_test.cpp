/*
 * Tests for building problem-report archives. plan_report turns the input and sources into report
 * text plus accepted pictures and logs. write_report writes them into a ZIP under the reports
 * folder, and build_report_zip does both and moves old archives to a trash. Each archive is read
 * back by an external Python script, so the checks see what a standard ZIP reader sees. Further
 * tests cover attachment names, the JSON input reader and the make_report command through the
 * dispatcher.
 */
#include "report/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "common/data_home.h"
#include "library/paths.h"
#include "shell/commands.h"
#include "support/fake_app.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

// The archive as Python's zipfile reads it.
OrderedJson zip_dump(const fs::path& zip) {
  // The script path comes from a build-time macro. Its output must be one strict JSON object,
  // whose `bad` and `entries` keys are read by the tests.
  fs::path script = MIRELANTA_ZIP_DUMP;
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + zip.string() + "'";
  std::string out;
  // If popen fails, the output stays empty and goes to the parse check below.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << cmd;
  }
  auto j = parse_json_strict(out);
  EXPECT_TRUE(j.ok()) << out;
  // A failed parse yields a default JSON value, so callers can still index it.
  return j.ok() ? *j : OrderedJson();
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  // Each byte gives two lowercase digits, high nibble first, so "PK" gives "504b".
  for (unsigned char c : bytes) h += {d[c >> 4], d[c & 15]};
  return h;
}

std::vector<std::string> split_crlf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The text is split only on CRLF pairs, so a lone CR or LF stays inside its line. The remainder
  // after the last pair is always pushed, so "a\r\n" gives {"a", ""} and an empty text gives {""}.
  for (std::size_t at; (at = text.find("\r\n", pos)) != std::string::npos; pos = at + 2)
    out.push_back(text.substr(pos, at - pos));
  out.push_back(text.substr(pos));
  return out;
}

struct Report : ::testing::Test {
  TempDir dir;
  // HOME points into the temp folder, so masking can be checked against a known path.
  fs::path home = dir / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv data_env{"MIRELANTA_HOME", (dir / "data").string()};
  // With UTC, both the archive name and the report's date come straight from src.when, and the
  // offset is shown as +00:00.
  ScopedEnv tz{"TZ", "UTC"};
  fs::path pics = home / "Pictures";
  FakeTrash trash;
  ReportSources src;
  ReportInput input;

  void SetUp() override {
    // tzset makes the C library read the TZ value that was just set.
    tzset();
    fs::create_directories(pics);
    fs::create_directories(dir / "data");
    // The library path lies under HOME, so its line in the report must come out masked.
    src.program_info = "Бібліотека: " + (pics / "Міреланта").string();
    src.reports_dir = pics / "Міреланта" / ".mirelanta" / "reports";
    src.data_home = dir / "data";
    src.when = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    input.text = "Щось зламалось";
  }
  void TearDown() override { tzset(); }
  std::string picture(const std::string& name, std::size_t bytes) {
    // The content cycles through a to z, so a picture of n bytes has exactly n bytes and a known
    // hex dump.
    std::string content;
    for (std::size_t i = 0; i < bytes; ++i) content += static_cast<char>('a' + i % 26);
    write_text(pics / name, content);
    return (pics / name).string();
  }
  // Because of the error_code, a missing reports folder yields an empty list instead of throwing.
  std::vector<std::string> zips() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(src.reports_dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Report, ArchiveEntryByEntry) {
  // Candidates: a repeat, a missing file, a TIFF, a FIFO and a device-like
  // name, one too large, then more than five pictures.
  std::string a = picture("a.png", 100);
  std::string named = picture("Знімок (1)#.PNG", 50);
  std::string tiff = picture("c.tiff", 30);
  std::string fifo = (pics / "fifo.png").string();
  // The named pipe is reported as not a picture, with size 0.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = (pics / "big.png").string();
  write_text(big, "");
  fs::resize_file(big, 20'971'521);
  std::string d = picture("d.jpg", 7), e = picture("e.webp", 8), f = picture("f.gif", 9),
              g = picture("g.bmp", 10), h = picture("h.jpeg", 11);
  src.pictures = {a, (pics / "." / "a.png").string(), named, (pics / "missing.png").string(), tiff, fifo,
                  big, d, e, f, g, h};
  input.kind = "idea";
  // The text is trimmed at both ends, and LF and CRLF each end a line.
  input.text = "  Щось зламалось\nі ще\r\nрядок\rтут  ";
  // The home path inside the steps must come out as "~".
  input.steps = "  клацнув " + home.string() + "  ";
  input.with_log = true;

  // A log past the report's limit, the old log small, no host log.
  std::string log;
  // The log grows past 300,000 bytes, above the 262,144 that are kept, and every line holds the
  // home path to be masked.
  for (int i = 0; log.size() < 300'000; ++i) log += "line " + std::to_string(i) + " " + home.string() + "/x\n";
  write_text(src.data_home / "ocr.log", log);
  // "\xff" is not valid UTF-8 and must come out as U+FFFD.
  write_text(src.data_home / "ocr.old.log", "old " + home.string() + "\xff\n");

  auto r = build_report_zip(input, src, trash);
  ASSERT_TRUE(r.ok()) << r.error();
  // The name carries src.when in UTC, down to the second.
  EXPECT_EQ(r->name, "Mirelanto-report-2023-11-14-221320.zip");
  EXPECT_EQ(r->path, (src.reports_dir / r->name).string());
  EXPECT_EQ(r->bytes, fs::file_size(r->path));
  EXPECT_EQ(r->images, 5u);
  EXPECT_EQ(zips(), std::vector<std::string>{r->name});

  auto z = zip_dump(r->path);
  EXPECT_TRUE(z["bad"].is_null());
  const auto& entries = z["entries"];
  std::vector<std::string> names;
  for (const auto& en : entries) names.push_back(en["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"report.txt", "screens/1-a.png", "screens/2-Знімок _1__.PNG",
                                             "screens/3-d.jpg", "screens/4-e.webp", "screens/5-f.gif",
                                             "logs/ocr.log.txt", "logs/ocr.old.log.txt"}));
  // Every entry is stored uncompressed with the earliest DOS timestamp. Mode 0100644 is a regular
  // file with rw-r--r--, and system 3 is Unix, so the metadata never depends on the source files.
  for (const auto& en : entries) {
    EXPECT_EQ(en["method"], 0) << en["name"];  // stored
    EXPECT_EQ(en["date"], OrderedJson::array({1980, 1, 1, 0, 0, 0})) << en["name"];
    EXPECT_EQ(en["mode"], 0100644) << en["name"];
    EXPECT_EQ(en["system"], 3) << en["name"];
  }
  // Only the non-ASCII name is checked for the UTF-8 flag.
  EXPECT_TRUE(entries[2]["utf8"].get<bool>());
  for (auto [i, path] : {std::pair{1, a}, {2, named}, {3, d}, {4, e}, {5, f}})
    EXPECT_EQ(entries[i]["hex"], hex(read_text(path))) << path;

  std::string report = entries[0]["text"];
  ASSERT_TRUE(report.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(report.find(home.string()), std::string::npos);
  EXPECT_EQ(split_crlf(report.substr(3)),
            (std::vector<std::string>{
                "Міреланта — звіт про проблему",
                "Дата: 2023-11-14 22:13:20 (+00:00)",
                "Тип: Пропозиція",
                "Для відповіді: —",
                "",
                "--- Що сталося ---",
                "Щось зламалось",
                "і ще",
                "рядок\rтут",  // a lone CR stays
                "",
                "--- Що робили перед цим ---",
                "клацнув ~",
                "",
                "--- Відомості про програму ---",
                "Бібліотека: ~/Pictures/Міреланта",
                "",
                "--- Вкладення ---",
                "screens/1-a.png",
                "screens/2-Знімок _1__.PNG",
                "screens/3-d.jpg",
                "screens/4-e.webp",
                "screens/5-f.gif",
                "не додано: missing.png — файлу немає",
                "не додано: c.tiff — не картинка (30 байт)",
                "не додано: fifo.png — не картинка (0 байт)",
                "не додано: big.png — завеликий (20.0 МБ)",
                "не додано: g.bmp — понад 5 картинок",
                "не додано: h.jpeg — понад 5 картинок",
                "журнали: ocr.log, ocr.old.log",
            }));

  // The expected log keeps the last 262,144 bytes and drops the partial line they start with. Each
  // home path in it is then replaced by "~", so the cut is measured before masking shortens the
  // text.
  std::string tail = log.substr(log.size() - 262'144);
  tail = tail.substr(tail.find('\n') + 1);
  std::string masked;
  for (std::size_t pos = 0, at; pos < tail.size(); pos = at + home.string().size()) {
    at = tail.find(home.string(), pos);
    if (at == std::string::npos) {
      masked += tail.substr(pos);
      break;
    }
    masked += tail.substr(pos, at - pos) + "~";
  }
  // Entries 6 and 7 are the two logs, after report.txt and the five screens.
  EXPECT_EQ(entries[6]["text"], "\xEF\xBB\xBF… (раніші записи пропущено)\n" + masked);
  EXPECT_EQ(entries[7]["text"], "\xEF\xBB\xBFold ~\xEF\xBF\xBD\n");
}

TEST_F(Report, TheReportLinesFollowTheInput) {
  struct Case {
    const char* kind;
    const char* contact;
    const char* steps;
    bool with_log;
    std::vector<std::string> want;  // lines 3-4 and from the description on
  } cases[] = {
      {"ux", " anna@example.org ", " ", false,
       {"Тип: Незручність", "Для відповіді: anna@example.org", "Щось зламалось", "", "--- Відомості про програму ---",
        "P", "", "--- Вкладення ---", "скрінів немає", "журнали: не додано (людина вимкнула)"}},
      {"bug", "", "", true,
       {"Тип: Помилка", "Для відповіді: —", "Щось зламалось", "", "--- Відомості про програму ---", "P", "",
        "--- Вкладення ---", "скрінів немає", "журнали: порожні"}},
  };
  // A one-line program info keeps the expected lines short.
  src.program_info = "P";
  for (const auto& c : cases) {
    input.kind = c.kind;
    input.contact = c.contact;
    input.steps = c.steps;
    input.with_log = c.with_log;
    auto plan = plan_report(input, src);
    ASSERT_TRUE(plan.ok()) << plan.error();
    auto lines = split_crlf(plan->report);
    std::vector<std::string> got = {lines[2], lines[3]};
    got.insert(got.end(), lines.begin() + 6, lines.end());
    EXPECT_EQ(got, c.want) << c.kind;
    // No log files exist in the data folder, so nothing is planned even with with_log set.
    EXPECT_TRUE(plan->logs.empty());
  }
}

TEST_F(Report, ADescriptionOfFewerThanThreeCharactersCreatesNothing) {
  // After trimming only two characters remain, below the three that are needed.
  input.text = "  ab  ";
  auto r = build_report_zip(input, src, trash);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ERR:report_empty");
  // The refusal comes before the reports folder is created.
  EXPECT_FALSE(fs::exists(src.reports_dir));
  input.text = " абв ";
  EXPECT_TRUE(build_report_zip(input, src, trash).ok());
}

// plan_report records the size it checked for each picture, and write_report checks each file
// again when it reads it.
TEST_F(Report, APictureThatGrewOrBecameAFifoStopsTheReportAndLeavesNothing) {
  std::string a = picture("a.png", 100);
  src.pictures = {a};
  auto plan = plan_report(input, src);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->pictures.size(), 1u);
  // A file that grew by one byte fails with the checked size in the error. A FIFO or a removed
  // file fails too, and none of these cases leaves an archive behind.
  write_text(a, std::string(101, 'x'));  // one byte more than checked
  auto r = write_report(*plan, trash);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("ERR:report|" + a + ": файл виріс після перевірки (100 байт)")) << r.error();
  EXPECT_TRUE(zips().empty());

  fs::remove(a);
  ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);  // would block a reader that waited for a writer
  r = write_report(*plan, trash);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ERR:report|" + a + ": не звичайний файл: канал (FIFO)");
  EXPECT_TRUE(zips().empty());

  fs::remove(a);
  r = write_report(*plan, trash);  // gone since it was checked
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("ERR:report|" + a + ": ")) << r.error();
  EXPECT_TRUE(zips().empty());

  // A file that shrank goes in with its current bytes, and the archive still reads back without
  // errors.
  write_text(a, "short");  // shrank: goes in as it now is, the archive stays whole
  r = write_report(*plan, trash);
  ASSERT_TRUE(r.ok()) << r.error();
  auto z = zip_dump(r->path);
  EXPECT_TRUE(z["bad"].is_null());
  EXPECT_EQ(z["entries"][1]["hex"], hex("short"));
}

// Ten old archives plus the new one make eleven, so the one that sorts first by name goes to the
// trash. "Old.ZIP" and the ".part" file are not counted and stay, which gives 12 files.
TEST_F(Report, OnlyTheTenNewestArchivesStay) {
  fs::create_directories(src.reports_dir);
  for (int i = 10; i < 20; ++i) write_text(src.reports_dir / ("Mirelanto-report-2020-01-01-0000" + std::to_string(i) + ".zip"), "");
  write_text(src.reports_dir / "Old.ZIP", "");             // not exactly "zip"
  write_text(src.reports_dir / "x.zip.part", "");          // a temporary file
  auto r = build_report_zip(input, src, trash);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(trash.trashed, std::vector<std::string>{(src.reports_dir / "Mirelanto-report-2020-01-01-000010.zip").string()});
  EXPECT_EQ(zips().size(), 12u);  // ten archives, the two others

  // A refusal of the trash is logged; the report still succeeds.
  std::string oldest = (src.reports_dir / "Mirelanto-report-2020-01-01-000011.zip").string();
  trash.refuse.insert(oldest);
  // One second later gives the new archive a different name; within the same second it would
  // replace the last one.
  src.when += 1;
  ASSERT_TRUE(build_report_zip(input, src, trash).ok());
  // The refusal by the trash is written to the program log with the path.
  EXPECT_NE(read_text(ocr_log_path()).find("Не вдалося прибрати старий звіт " + oldest + " у Кошик: permission denied"),
            std::string::npos);
}

TEST_F(Report, TwoReportsOfOneSecondShareTheName) {
  auto first = build_report_zip(input, src, trash);
  // The same src.when yields the same name, so the second archive replaces the first.
  input.text = "Друге повідомлення";
  auto second = build_report_zip(input, src, trash);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->path, second->path);
  EXPECT_EQ(zips().size(), 1u);
  auto z = zip_dump(second->path);
  EXPECT_NE(z["entries"][0]["text"].get<std::string>().find("Друге повідомлення"), std::string::npos);
}

TEST_F(Report, AReportsFolderThatCannotBeMadeIsAnError) {
  // A plain file where the library folder belongs makes creating the reports folder fail.
  write_text(src.reports_dir.parent_path().parent_path(), "a file where the library folder belongs");
  auto r = build_report_zip(input, src, trash);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("ERR:report|")) << r.error();
}

TEST(AttachmentName, KeepsLettersDigitsAndFourSigns) {
  // Letters and digits of any script stay, as do space, '-', '_' and '.'; every other sign becomes
  // '_'. The whole name is cut to 80 characters, extension included: 79 'x' plus "ї" is 80
  // characters but 81 bytes. An empty name, or one that is not valid UTF-8, becomes "image.png".
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/p/Знімок екрана 2024-01-02_10.11.png", "Знімок екрана 2024-01-02_10.11.png"},
      {"/p/a(1)#[x]+.png", "a_1___x__.png"},
      {"/p/" + std::string(100, 'x') + ".png", std::string(80, 'x')},
      {"/p/" + std::string(79, 'x') + "ї.png", std::string(79, 'x') + "ї"},
      {"/p/", "image.png"},
      {"/p/\xff.png", "image.png"},
      {"/p/٣ⅻ².png", "٣ⅻ².png"},  // digits of every kind are alphanumeric
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_name(c.path), c.want) << c.path;
}

TEST(ReportInput, KeysAreOptionalAndTyped) {
  // Unknown keys are ignored and ui may be an array. Each known key must have its JSON type, and
  // the input itself must be an object.
  auto in = read_report_input(*parse_json_strict(R"({"text":"abc","shots":["x"],"with_log":true,"ui":["uk"],"other":1})"));
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in->text, "abc");
  EXPECT_EQ(in->shots, std::vector<std::string>{"x"});
  EXPECT_TRUE(in->with_log);
  EXPECT_EQ(in->ui.lang, "uk");
  EXPECT_TRUE(read_report_input(*parse_json_strict("{}")).ok());
  for (const char* bad : {R"({"text":1})", R"({"files":"a"})", R"({"with_log":"yes"})", R"({"ui":5})", "[]"})
    EXPECT_FALSE(read_report_input(*parse_json_strict(bad)).ok()) << bad;
}

TEST(MakeReport, ThroughTheCommandWithShotsOfTheLibrary) {
  LibraryFixture fx;
  ScopedEnv tz("TZ", "UTC");
  tzset();
  Record shot = shot_with_file(fx, "00000000000000aa");
  seed_shot(fx, shot);
  FakeApp app;
  FakeTrash trash;
  AppState state;
  state.trash = &trash;
  state.library = fx.share();
  // The runner calls each job at once, so the reply is already in `got` when dispatch returns.
  Dispatcher d(command_rows(), app, state, [](std::function<void()> job) { job(); });
  std::vector<CommandResult> got;
  auto reply = [&](CommandResult r) { got.push_back(std::move(r)); };
  d.dispatch("make_report",
             *parse_json_strict(R"({"input":{"text":"Не працює","shots":["00000000000000aa","ffffffffffffffff"]}})"),
             reply);
  ASSERT_TRUE(got.at(0).ok()) << got[0].error();
  auto result = *parse_json_strict(got[0]->text());
  std::vector<std::string> keys;
  for (auto& [k, v] : result.items()) keys.push_back(k);
  // The result's keys must come in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "bytes", "images"}));
  EXPECT_EQ(result["images"], 1);
  auto z = zip_dump(result["path"].get<std::string>());
  EXPECT_EQ(z["entries"][1]["name"], "screens/1-00000000000000aa.png");
  EXPECT_NE(z["entries"][0]["text"].get<std::string>().find("Скрінів: 1 (у кошику 0"), std::string::npos);
  EXPECT_NE(read_text(ocr_log_path()).find("Звіт про проблему складено: "), std::string::npos);

  d.dispatch("make_report", *parse_json_strict(R"({"input":{"text":"no"}})"), reply);
  EXPECT_EQ(got.at(1).error(), "ERR:report_empty");
  // Throwing while the guard holds the library lock poisons it, so the next command that locks it
  // fails.
  try {
    auto guard = lock_library(state.library);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  d.dispatch("make_report", *parse_json_strict(R"({"input":{"text":"Не працює"}})"), reply);
  EXPECT_EQ(got.at(2).error(), "poisoned lock: another task failed inside");
  tzset();
}

}  // namespace
}  // namespace mir::test
