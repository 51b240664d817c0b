/*
 * Tests import_legacy_index, which fills the library from two older files in the metadata folder:
 * index.json, one JSON array of full records, and shots.jsonl, one JSON object per line.
 * index.json is read first. A file that is not valid JSON blocks any import, but one that is not
 * UTF-8 falls back to shots.jsonl. After a successful import index.json is renamed to
 * index.json.bak, all rows go into the database in one transaction, and the state is reloaded.
 * shots.jsonl is never moved. Entries with bad ids or paths are skipped and logged. The helpers
 * build index elements and jsonl lines as raw text, so each test can break exactly one rule.
 */
#include "library/legacy_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "image/encode.h"
#include "library/maintenance.h"
#include "library/paths.h"
#include "library/shot_commands.h"
#include "library/thumbnails.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::db_ids;
using test::LibraryFixture;
using test::ocr_log_text;

// A shots.jsonl line has no id; the first 16 characters of its sha256 become the id, so kSha1
// gives 0123456789abcdef. kSha3 starts in upper case to show that the id keeps its case.
const std::string kSha1 = "0123456789abcdef" + std::string(48, '1');
const std::string kSha2 = "fedcba9876543210" + std::string(48, '2');
const std::string kSha3 = "AAAABBBBCCCCDDDD" + std::string(48, '3');

fs::path meta(const LibraryFixture& f, const char* name) { return meta_path(f.library(), name); }

// Uses EXPECT because gtest allows ASSERT only in functions that return void.
std::int64_t count_rows(Db& db, const char* table) {
  auto q = Stmt::prepare(db, std::string("SELECT count(*) FROM ") + table);
  EXPECT_TRUE(q.ok() && *q->step());
  return *q->int64(0);
}

// Searching again from one past each hit counts overlapping matches too.
std::size_t log_count(const std::string& needle) {
  std::string log = ocr_log_text();
  std::size_t n = 0;
  for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) ++n;
  return n;
}

// One element of index.json with every required key; `extra` is spliced in.
std::string index_element(const std::string& id, const std::string& path,
                          const std::string& extra = "") {
  std::string e = R"({"id":")" + id + R"(","path":")" + path +
                  R"(","app":"Firefox","source":"import","sha256":")" + id + std::string(48, '0') +
                  R"(","width":800,"height":600,"ts":1000,"added":2000)";
  if (!extra.empty()) e += "," + extra;
  return e + "}";
}

// Replaces the first occurrence only; in an element from index_element, "800" is the width and
// "1000" is ts.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// No added key: imported lines take their added time from ts.
std::string jsonl_line(const std::string& file, const std::string& sha, std::int64_t ts = 1234) {
  return R"({"file":")" + file + R"(","app":"Old app","sha256":")" + sha +
         R"(","width":10,"height":20,"ts":)" + std::to_string(ts) + "}";
}

// ---------------------------------------------------------------------------

TEST(LegacyImport, NoFilesIsSuccessAndNoChange) {
  // With neither file present, import succeeds, writes no rows and makes no backup.
  LibraryFixture f;
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_TRUE(db_ids(f.db()).empty());
  EXPECT_TRUE(f.state().shots.empty());
  EXPECT_FALSE(fs::exists(meta(f, "index.json.bak")));
}

// An empty array imports nothing, so index.json is not moved aside.
TEST(LegacyImport, EmptyArrayWritesNothingAndKeepsTheFile) {
  LibraryFixture f;
  test::write_text(meta(f, "index.json"), "[]");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_TRUE(db_ids(f.db()).empty());
  EXPECT_TRUE(fs::exists(meta(f, "index.json")));
  EXPECT_FALSE(fs::exists(meta(f, "index.json.bak")));
}

// A full record and a minimal one with explicit nulls. Every field is taken as parsed and the
// unknown key is ignored, but folders and tags are not written as links. index.json replaces the
// older bak, which now holds the imported id, and shots.jsonl is neither read nor moved.
TEST(LegacyImport, IndexRecordsAreWrittenAsParsedWithoutLinks) {
  LibraryFixture f;
  test::write_text(meta(f, "index.json.bak"), "an older bak");
  test::write_text(meta(f, "shots.jsonl"), jsonl_line("x.png", kSha3) + "\n");
  const std::string full = index_element(
      "0123456789abcdef", "/home/u/Pictures/a.png",
      R"("bytes":77,"ocr":1,"pinned":true,"has_text":true,"receipt":true,"error":true,)"
      R"("title_user":true,"trashed":5000,"title":"Рахунок","text_file":"/home/u/Тексти/a.txt",)"
      R"("ocr_error":"boom","keep":30,"receipt_user":false,"folders":[1,2],"tags":["bill","x"],)"
      R"("unknown_key":{"nested":[1]})");
  const std::string minimal = index_element(
      "fedcba9876543210", "/home/u/Pictures/b.png",
      R"("trashed":null,"title":null,"text_file":null,"ocr_error":null,"keep":null,"receipt_user":null)");
  test::write_text(meta(f, "index.json"), "[\n" + full + ",\n" + minimal + "\n]\n");

  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(db_ids(f.db()), (std::vector<std::string>{"0123456789abcdef", "fedcba9876543210"}));
  EXPECT_EQ(count_rows(f.db(), "shot_tags"), 0);
  EXPECT_EQ(count_rows(f.db(), "shot_folders"), 0);
  EXPECT_FALSE(fs::exists(meta(f, "index.json")));
  EXPECT_NE(test::read_text(meta(f, "index.json.bak")).find("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fs::exists(meta(f, "shots.jsonl")));

  // The library was reloaded: both shots, no tags, no folders; shots.jsonl unused.
  const auto& shots = f.state().shots;
  // The state was reloaded from the database, so the links left out of the write are missing in
  // memory too.
  ASSERT_EQ(shots.size(), 2u);
  const Record* a = shots.find("0123456789abcdef");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->path, "/home/u/Pictures/a.png");
  EXPECT_EQ(a->source, "import");
  EXPECT_EQ(a->bytes, 77u);
  EXPECT_EQ(a->ts, 1000);
  EXPECT_EQ(a->added, 2000);
  EXPECT_EQ(a->ocr, 1);
  EXPECT_TRUE(a->pinned && a->has_text && a->receipt && a->error && a->title_user);
  EXPECT_EQ(a->trashed, 5000);
  EXPECT_EQ(a->title, "Рахунок");
  EXPECT_EQ(a->text_file, "/home/u/Тексти/a.txt");
  EXPECT_EQ(a->ocr_error, "boom");
  EXPECT_EQ(a->keep, 30u);
  EXPECT_EQ(a->receipt_user, false);
  EXPECT_TRUE(a->tags.empty());
  EXPECT_TRUE(a->folders.empty());

  const Record* b = shots.find("fedcba9876543210");
  ASSERT_NE(b, nullptr);
  // Absent or null keys give bytes 0, ocr 0, false flags and empty optionals.
  EXPECT_EQ(b->bytes, 0u);
  EXPECT_EQ(b->ocr, 0);
  EXPECT_FALSE(b->pinned || b->has_text || b->receipt || b->error || b->title_user);
  EXPECT_FALSE(b->trashed || b->title || b->text_file || b->ocr_error || b->keep || b->receipt_user);
  // The imported sha256 can be looked up by digest in the shots container after the import.
  EXPECT_TRUE(f.state().shots.has_digest(b->sha256));
}

// The old index may carry ids in upper case; they name the thumbnail file as
// they stand, through the whole life of the shot.
TEST(LegacyImport, AnUpperCaseIdKeepsItsThumbnailFromImportToPurge) {
  // An 8×6 picture with four bytes per pixel, all 200, is encoded as a real PNG so a thumbnail can
  // be made. The upper-case id names the thumbnail file unchanged in thumbnail_path, in the
  // listing JSON and when purge removes it.
  LibraryFixture f;
  const std::string id = "ABCDEF0123456789";
  const fs::path picture = f.dir() / "old shot.png";
  std::vector<std::uint8_t> px(8 * 6 * 4, 200);
  test::write_text(picture, *encode_png(ImageView{8, 6, px}));
  test::write_text(meta(f, "index.json"), "[" + index_element(id, picture.string()) + "]");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  ASSERT_NE(f.state().shots.find(id), nullptr);
  const fs::path thumb = meta(f, "thumbs") / (id + ".jpg");
  ASSERT_EQ(*thumbnail_path(f.library(), id), thumb);

  SharedLibrary lib = f.share();
  auto listed = list_shots(lib);
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto views = parse_json_strict(*listed);
  ASSERT_TRUE(views.ok() && views->size() == 1) << *listed;
  EXPECT_EQ((*views)[0]["id"], id);
  EXPECT_EQ((*views)[0]["thumb"], thumb.string());
  EXPECT_TRUE(fs::exists(thumb));  // remade by the listing

  // A shot must be in the trash before purge; FakeTrash takes the picture, and both steps count
  // one shot.
  EXPECT_EQ(*trash_shots(lib, {id}), 1u);
  test::FakeTrash trash;
  EXPECT_EQ(*purge_shots(lib, trash, {id}), 1u);
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_FALSE(fs::exists(picture));
  // The database and memory are both emptied by the purge.
  auto g = lock_library(lib);
  EXPECT_TRUE((*g)->shots.empty());
  EXPECT_TRUE(db_ids((*g)->db).empty());
}

// With two elements sharing an id, one shot remains with the later path.
TEST(LegacyImport, LaterRecordWithTheSameIdWins) {
  LibraryFixture f;
  test::write_text(meta(f, "index.json"),
                   "[" + index_element("0123456789abcdef", "/p/first.png") + "," +
                       index_element("0123456789abcdef", "/p/second.png") + "]");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  ASSERT_EQ(f.state().shots.size(), 1u);
  EXPECT_EQ(f.state().shots[0].path, "/p/second.png");
}

// A file that does not read as a whole: nothing imported, the file stays, and
// shots.jsonl is not read even though it exists.
TEST(LegacyImport, InvalidIndexImportsNothing) {
  // Each case breaks one rule of the strict reader: a missing required key, a top level that is
  // not one array, trailing text, a negative value or one beyond u32, null for bytes, a number for
  // a boolean, a string for a number, a repeated key, a non-object element and an empty file. Any
  // one of them rejects the whole file, and index.json stays in place.
  const std::string ok = index_element("0123456789abcdef", "/p/a.png");
  const std::string no_added = R"({"id":"fedcba9876543210","path":"/p/b.png","app":"A",)"
                               R"("source":"import","sha256":"s","width":1,"height":1,"ts":1})";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"second element lacks added", "[" + ok + "," + no_added + "]"},
      {"not an array", ok},
      {"text after the array", "[" + ok + "] x"},
      {"two arrays", "[" + ok + "][]"},
      {"negative width", "[" + replaced(ok, "800", "-1") + "]"},
      {"width beyond u32", "[" + replaced(ok, "800", "4294967296") + "]"},
      {"bytes null", "[" + index_element("0123456789abcdef", "/p/a.png", R"("bytes":null)") + "]"},
      {"pinned as a number", "[" + index_element("0123456789abcdef", "/p/a.png", R"("pinned":1)") + "]"},
      {"ts as a string", "[" + replaced(ok, "1000", "\"1000\"") + "]"},
      {"folders of strings",
       "[" + index_element("0123456789abcdef", "/p/a.png", R"("folders":["1"])") + "]"},
      {"duplicate key", "[" + index_element("0123456789abcdef", "/p/a.png", R"("app":"again")") + "]"},
      {"element not an object", "[" + ok + ",1]"},
      {"empty file", ""},
  };
  for (const auto& [what, text] : cases) {
    LibraryFixture f;
    test::write_text(meta(f, "index.json"), text);
    // A valid shots.jsonl sits beside it to show it is not used as a fallback for these cases.
    test::write_text(meta(f, "shots.jsonl"), jsonl_line("x.png", kSha1) + "\n");
    ASSERT_TRUE(import_legacy_index(f.state()).ok()) << what;
    EXPECT_TRUE(db_ids(f.db()).empty()) << what;
    EXPECT_TRUE(fs::exists(meta(f, "index.json"))) << what;
    EXPECT_FALSE(fs::exists(meta(f, "index.json.bak"))) << what;
  }
}

// The byte 0xff makes the file invalid UTF-8; unlike a JSON error, this case falls back to
// shots.jsonl.
TEST(LegacyImport, IndexThatIsNotUtf8FallsBackToShotsJsonl) {
  LibraryFixture f;
  test::write_text(meta(f, "index.json"), "[\"\xff\"]");
  test::write_text(meta(f, "shots.jsonl"), jsonl_line("x.png", kSha1) + "\n");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(db_ids(f.db()), (std::vector<std::string>{"0123456789abcdef"}));
  // The move always names index.json, whichever file was read.
  EXPECT_FALSE(fs::exists(meta(f, "index.json")));
  EXPECT_TRUE(fs::exists(meta(f, "index.json.bak")));
}

// Ids must be exactly 16 hex digits. Paths must be absolute, with no "." or ".." segment, no empty
// segment, no trailing slash and no NUL. Bad entries are skipped and logged while the good ones
// still import and index.json is moved aside. The 15 expected log lines are the 14 bad entries
// plus the upper-case entry's dropped text file. NUL and backslashes are written as JSON escapes
// because index_element pastes raw text.
TEST(LegacyImport, HostileIndexEntriesAreSkippedAndLogged) {
  struct Case {
    const char* what;
    std::string id, path;
  };
  const std::vector<Case> bad = {
      {"id with a path", "../../etc/passwd", "/p/a.png"},
      {"id 15 characters", "0123456789abcde", "/p/a.png"},
      {"id 17 characters", "0123456789abcdef0", "/p/a.png"},
      {"id not hex", "0123456789abcdeg", "/p/a.png"},
      {"id with a NUL", std::string("0123456789abcde\\u0000"), "/p/a.png"},
      {"id empty", "", "/p/a.png"},
      {"relative path", "1111111111111111", "a.png"},
      {"Windows path", "2222222222222222", "C:\\\\Users\\\\u\\\\a.png"},
      {"dot-dot path", "3333333333333333", "/p/../etc/shadow"},
      {"dot path", "4444444444444444", "/p/./a.png"},
      {"double slash", "5555555555555555", "/p//a.png"},
      {"folder path", "6666666666666666", "/p/"},
      {"NUL in path", "7777777777777777", "/p/a.png\\u0000.txt"},
      {"empty path", "8888888888888888", ""},
  };
  LibraryFixture f;
  std::string text = "[" + index_element("0123456789abcdef", "/p/good.png");
  for (const auto& c : bad) text += "," + index_element(c.id, c.path);
  // Upper-case hex is hexadecimal too; its text file is not absolute and is dropped.
  text += "," + index_element("ABCDEF0123456789", "/p/upper.png", R"("text_file":"../t.txt")") + "]";
  test::write_text(meta(f, "index.json"), text);

  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(db_ids(f.db()), (std::vector<std::string>{"0123456789abcdef", "ABCDEF0123456789"}));
  const Record* upper = f.state().shots.find("ABCDEF0123456789");
  ASSERT_NE(upper, nullptr);
  EXPECT_FALSE(upper->text_file.has_value());
  EXPECT_EQ(log_count("Старий індекс index.json: запис "), bad.size() + 1);
  // The rejected id appears in the log in quotes, as given.
  EXPECT_NE(ocr_log_text().find(R"("../../etc/passwd")"), std::string::npos);
  EXPECT_TRUE(fs::exists(meta(f, "index.json.bak")));
}

// When every entry is skipped, index.json stays where it is.
TEST(LegacyImport, AllEntriesSkippedKeepsTheFile) {
  LibraryFixture f;
  test::write_text(meta(f, "index.json"), "[" + index_element("nothex", "/p/a.png") + "]");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_TRUE(db_ids(f.db()).empty());
  EXPECT_TRUE(fs::exists(meta(f, "index.json")));
}

// Each line becomes a clipboard shot. Its id is the first 16 characters of sha256, its path lies
// under the library folder, bytes is the file size (5 for "12345", 0 when the file is missing) and
// added equals ts. A blank line, a CRLF ending and a last line with no newline are all accepted,
// and nothing is logged.
TEST(LegacyImport, ShotsJsonlLinesBecomeClipboardShots) {
  LibraryFixture f;
  test::write_text(f.library() / "there.png", "12345");
  fs::create_directories(f.library() / "sub");
  test::write_text(f.library() / "sub" / "deep.png", "123");
  test::write_text(meta(f, "shots.jsonl"),
                   jsonl_line("there.png", kSha1, 111) + "\n\n" +  // an empty second line
                       jsonl_line("missing.png", kSha2, 222) + "\r\n" +
                       jsonl_line("sub/deep.png", kSha3, 333));  // no line end at the end

  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  const auto& shots = f.state().shots;
  ASSERT_EQ(shots.size(), 3u);
  const Record* a = shots.find("0123456789abcdef");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->path, (f.library() / "there.png").string());
  EXPECT_EQ(a->app, "Old app");
  EXPECT_EQ(a->source, "clipboard");
  EXPECT_EQ(a->sha256, kSha1);
  EXPECT_EQ(a->width, 10u);
  EXPECT_EQ(a->height, 20u);
  EXPECT_EQ(a->bytes, 5u);
  EXPECT_EQ(a->ts, 111);
  EXPECT_EQ(a->added, 111);
  EXPECT_EQ(a->ocr, 0);
  EXPECT_FALSE(a->pinned || a->title || a->trashed || a->keep);
  const Record* missing = shots.find("fedcba9876543210");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->bytes, 0u);
  const Record* deep = shots.find("AAAABBBBCCCCDDDD");  // case kept as it stands
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->bytes, 3u);
  EXPECT_EQ(deep->path, (f.library() / "sub" / "deep.png").string());

  EXPECT_TRUE(fs::exists(meta(f, "shots.jsonl")));
  EXPECT_EQ(log_count("Старий індекс"), 0u);
}

// Bad lines are skipped one by one. Only a sha256 prefix that is not hex, or a file name that
// fails the checks, is logged. Parse errors, missing keys, wrong shapes, a too-short sha256 and a
// cut inside a character are skipped without a log line.
TEST(LegacyImport, ShotsJsonlBadLinesAreSkipped) {
  struct Case {
    const char* what;
    std::string line;
    bool logged;
  };
  // The two-byte character starts at byte 15, so a 16-byte prefix would split it.
  const std::string multibyte_at_16 = "0123456789abcde" + std::string("\xc3\xa9") + "rest";
  const std::vector<Case> bad = {
      {"sha256 short", jsonl_line("a.png", "abc"), false},
      {"sha256 cut inside a character", jsonl_line("a.png", multibyte_at_16), false},
      {"sha256 not hex", jsonl_line("a.png", "zzzzzzzzzzzzzzzz" + std::string(48, '0')), true},
      {"file with ..", jsonl_line("../outside.png", kSha2), true},
      {"file deep ..", jsonl_line("sub/../../outside.png", kSha2), true},
      {"absolute file", jsonl_line("/etc/passwd", kSha2), true},
      {"file with dot", jsonl_line("./a.png", kSha2), true},
      {"file with double slash", jsonl_line("sub//a.png", kSha2), true},
      {"file names a folder", jsonl_line("sub/", kSha2), true},
      {"empty file", jsonl_line("", kSha2), true},
      {"file with NUL", jsonl_line("a.png\\u0000x", kSha2), true},
      {"missing key", R"({"file":"a.png","app":"x","sha256":")" + kSha2 + R"(","width":1,"height":1})",
       false},
      {"text after the object", jsonl_line("a.png", kSha2) + " x", false},
      {"negative width", R"({"file":"a.png","app":"x","sha256":")" + kSha2 +
                             R"(","width":-1,"height":1,"ts":1})",
       false},
      {"white space only", "   \t", false},
      {"not an object", "[1,2]", false},
  };
  LibraryFixture f;
  std::string text = jsonl_line("good.png", kSha1) + "\n";
  std::size_t logged = 0;
  for (const auto& c : bad) {
    text += c.line + "\n";
    logged += c.logged ? 1 : 0;
  }
  // Extra keys are ignored; trailing white space is allowed.
  text += R"({"file":"ok.png","app":"x","sha256":")" + kSha3 +
          R"(","width":1,"height":1,"ts":1,"extra":true}  )" + "\n";
  test::write_text(meta(f, "shots.jsonl"), text);

  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(db_ids(f.db()), (std::vector<std::string>{"0123456789abcdef", "AAAABBBBCCCCDDDD"}));
  EXPECT_EQ(log_count("Старий індекс shots.jsonl: запис "), logged);
}

// A line that is not valid UTF-8 stops the reading: a.png imports, and c.png after the bad line
// does not.
TEST(LegacyImport, ShotsJsonlReadingStopsAtALineThatIsNotUtf8) {
  LibraryFixture f;
  test::write_text(meta(f, "shots.jsonl"), jsonl_line("a.png", kSha1) + "\n" +
                                               jsonl_line("b\xff.png", kSha2) + "\n" +
                                               jsonl_line("c.png", kSha3) + "\n");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(db_ids(f.db()), (std::vector<std::string>{"0123456789abcdef"}));
}

// Both old files lie in the metadata folder and are read at start.
TEST(LegacyImport, OldFilesThatAreNoFilesImportNothingAtOnce) {
  // Opening a FIFO for reading waits for a writer, and /dev/zero never ends, so finishing at all
  // shows neither is read as a file. Both count as absent.
  LibraryFixture f;
  ASSERT_EQ(::mkfifo(meta(f, "index.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", meta(f, "shots.jsonl"));
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_TRUE(db_ids(f.db()).empty());

  fs::remove(meta(f, "index.json"));
  fs::remove(meta(f, "shots.jsonl"));
  test::write_text(f.dir() / "elsewhere.jsonl", jsonl_line("a.png", kSha1) + "\n");
  // A symlink to a real file outside the folder is not followed either.
  fs::create_symlink(f.dir() / "elsewhere.jsonl", meta(f, "shots.jsonl"));  // not followed
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_TRUE(db_ids(f.db()).empty());
}

// shots.jsonl is never moved, so after the rows are deleted and the state reloaded, a second
// import takes it again.
TEST(LegacyImport, ShotsJsonlIsTakenAgainWhenTheLibraryIsEmptiedSince) {
  LibraryFixture f;
  test::write_text(meta(f, "shots.jsonl"), jsonl_line("a.png", kSha1) + "\n");
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  ASSERT_EQ(f.state().shots.size(), 1u);
  f.sql("DELETE FROM shots");
  ASSERT_TRUE(load_library(f.state()).ok());
  ASSERT_TRUE(f.state().shots.empty());
  ASSERT_TRUE(import_legacy_index(f.state()).ok());
  EXPECT_EQ(f.state().shots.size(), 1u);
}

// A permanent trigger refuses the second row. The error carries the RAISE message, the first row
// is rolled back too, memory stays empty and index.json is not moved.
TEST(LegacyImport, ARefusedRowWritesNothingAndAnswersTheError) {
  LibraryFixture f;
  f.sql("CREATE TRIGGER refuse BEFORE INSERT ON shots WHEN NEW.id = 'fedcba9876543210' "
        "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
  test::write_text(meta(f, "index.json"), "[" + index_element("0123456789abcdef", "/p/a.png") +
                                              "," + index_element("fedcba9876543210", "/p/b.png") +
                                              "]");
  auto st = import_legacy_index(f.state());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("row refused"), std::string::npos) << st.error();
  EXPECT_TRUE(db_ids(f.db()).empty());  // the first row was rolled back too
  EXPECT_FALSE(f.db().in_transaction());
  EXPECT_TRUE(f.state().shots.empty());
  EXPECT_TRUE(fs::exists(meta(f, "index.json")));
}

// legacy_index_path_fault checks absolute paths from index.json, and legacy_file_fault checks
// relative names from shots.jsonl. Dots inside a name, as in "a..b" or "..a", pass; only whole "."
// or ".." segments fail. The NUL cases give explicit lengths because a C string would end at the
// NUL.
TEST(LegacyFaults, PathAndIdChecks) {
  EXPECT_FALSE(legacy_id_fault("0123456789abcdef"));
  EXPECT_FALSE(legacy_id_fault("0123456789ABCDEF"));
  EXPECT_TRUE(legacy_id_fault("0123456789abcde"));
  EXPECT_TRUE(legacy_id_fault("0123456789abcdex"));
  EXPECT_TRUE(legacy_id_fault("../0123456789abc"));

  EXPECT_FALSE(legacy_index_path_fault("/home/u/Зображення/a b.png"));
  EXPECT_FALSE(legacy_index_path_fault("/a"));
  for (const char* bad : {"", "a.png", "./a.png", "/a/../b.png", "/a/./b.png", "//a.png",
                          "/a//b.png", "/a/", "/", "/a/.", "/a/.."}) {
    EXPECT_TRUE(legacy_index_path_fault(bad)) << bad;
  }
  EXPECT_TRUE(legacy_index_path_fault(std::string("/a\0b", 4)));

  EXPECT_FALSE(legacy_file_fault("a.png"));
  EXPECT_FALSE(legacy_file_fault("sub/a..b.png"));
  EXPECT_FALSE(legacy_file_fault("..a.png"));
  for (const char* bad : {"", "/a.png", "..", "../a.png", "a/../../b.png", "a/..", "./a.png",
                          "a//b.png", "a/", "a/."}) {
    EXPECT_TRUE(legacy_file_fault(bad)) << bad;
  }
  EXPECT_TRUE(legacy_file_fault(std::string("a\0.png", 6)));
}

}  // namespace
}  // namespace mir
