#include "library/texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "library/index_rebuild.h"
#include "library/paths.h"
#include "library/text_index.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using test::LibraryFixture;
using test::read_text;
using test::sample_record;

TextAnalysis analysis(std::string text, std::optional<std::string> title, bool has_text = true) {
  TextAnalysis a;
  a.text = std::move(text);
  a.title = std::move(title);
  a.has_text = has_text;
  return a;
}

struct TextLib {
  LibraryFixture f;
  explicit TextLib(std::vector<Record> shots = {sample_record("aaaaaaaaaaaaaaaa")}) {
    f.state().settings.export_dir = (f.dir() / "export").string();
    for (auto& r : shots) {
      EXPECT_TRUE(save_shot_row(f.db(), r).ok());
      f.state().shots.push_back(r);
    }
  }
  LibraryState& s() { return f.state(); }
  std::size_t fts_rows(const std::string& id) {
    auto q = Stmt::prepare(f.db(), "SELECT count(*) FROM texts_fts WHERE id=?1");
    q->bind(1, std::string_view(id));
    (void)q->step();
    return static_cast<std::size_t>(*q->int64(0));
  }
};

TEST(SetShotText, StoresTextFlagsTitleAndTextFile) {
  TextLib l;
  auto v = set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("Рахунок\nСума", "Рахунок"));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->ocr, 1);
  EXPECT_EQ(v->title, std::optional<std::string>("Рахунок"));
  EXPECT_EQ(*shot_text(l.f.db(), "aaaaaaaaaaaaaaaa"), "Рахунок\nСума");
  EXPECT_EQ(l.fts_rows("aaaaaaaaaaaaaaaa"), 1u);
  ASSERT_TRUE(v->text_file.has_value());
  std::string content = read_text(*v->text_file);
  EXPECT_TRUE(content.starts_with("Рахунок\r\nСума\r\n\r\n— Скрін: /pictures/aaaaaaaaaaaaaaaa.png\r\n— Джерело: Firefox · "));
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 5);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\r'), 5);

  // Empty text: a row with the empty text, no index row; no title clears the automatic one.
  v = set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("", std::nullopt, false));
  EXPECT_EQ(*shot_text(l.f.db(), "aaaaaaaaaaaaaaaa"), "");
  EXPECT_EQ(l.fts_rows("aaaaaaaaaaaaaaaa"), 0u);
  EXPECT_FALSE(v->title.has_value());
}

TEST(SetShotText, TitlesOfUserAndBrowserShotsStay) {
  Record user = sample_record("aaaaaaaaaaaaaaaa");
  user.title = "Mine";
  user.title_user = true;
  Record browser = sample_record("bbbbbbbbbbbbbbbb");
  browser.source = "browser";
  browser.title = "Page";
  Record bare_browser = sample_record("cccccccccccccccc");
  bare_browser.source = "browser";
  TextLib l({user, browser, bare_browser});
  for (const char* id : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"})
    ASSERT_TRUE(set_shot_text(l.s(), id, analysis("x", "Auto")).ok());
  EXPECT_EQ(find_shot(l.s().shots, "aaaaaaaaaaaaaaaa")->title, std::optional<std::string>("Mine"));
  EXPECT_EQ(find_shot(l.s().shots, "bbbbbbbbbbbbbbbb")->title, std::optional<std::string>("Page"));
  EXPECT_EQ(find_shot(l.s().shots, "cccccccccccccccc")->title, std::optional<std::string>("Auto"));
}

TEST(SetShotText, FailureKeepsEverythingElseAndUnknownIdIsNotFound) {
  TextLib l;
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("old", "Old")).ok());
  auto v = set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", std::string("engine crashed"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->ocr, 2);
  EXPECT_EQ(v->ocr_error, std::optional<std::string>("engine crashed"));
  EXPECT_EQ(v->title, std::optional<std::string>("Old"));
  EXPECT_EQ(*shot_text(l.f.db(), "aaaaaaaaaaaaaaaa"), "old");
  EXPECT_EQ(set_shot_text(l.s(), "ffffffffffffffff", std::string("x")).error(), "ERR:not_found");
}

TEST(SetShotText, DatabaseFailureLeavesShotAndSearchAsBefore) {
  TextLib l;
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("перший", "A")).ok());
  l.f.sql("CREATE TEMP TRIGGER no_row BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  auto v = set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("другий", "B"));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "locked");
  EXPECT_EQ(*shot_text(l.f.db(), "aaaaaaaaaaaaaaaa"), "перший");
  EXPECT_EQ(l.fts_rows("aaaaaaaaaaaaaaaa"), 1u);
  EXPECT_EQ(find_shot(l.s().shots, "aaaaaaaaaaaaaaaa")->title, std::optional<std::string>("A"));
  EXPECT_FALSE(l.f.db().in_transaction());
}

TEST(TextFiles, NamesNeverOverwriteAnotherFile) {
  test::TempDir t;
  std::string dir = (t / "export").string();
  Record a = sample_record("aaaaaa0000000000");
  a.path = "/p/shot.png";
  Record b = sample_record("bbbbbb0000000000");
  b.path = "/q/shot.png";
  Record c = sample_record("aaaaaa1111111111");  // same first six id characters as a
  c.path = "/r/shot.png";
  auto pa = write_text_file(dir, a, "a");
  auto pb = write_text_file(dir, b, "b");
  auto pc = write_text_file(dir, c, "c");
  ASSERT_TRUE(pa.ok() && pb.ok() && pc.ok());
  EXPECT_EQ(fs::path(*pa).filename(), "shot.txt");
  EXPECT_EQ(fs::path(*pb).filename(), "shot (bbbbbb).txt");
  EXPECT_EQ(fs::path(*pc).filename(), "shot (aaaaaa).txt");
  Record d = sample_record("aaaaaa2222222222");
  d.path = "/s/shot.png";
  auto pd = write_text_file(dir, d, "d");
  EXPECT_EQ(fs::path(*pd).filename(), "shot (aaaaaa) (2).txt");
  EXPECT_TRUE(read_text(*pc).starts_with("c\r\n"));  // not written over

  // The shot's own file is written again in place.
  a.text_file = *pa;
  ASSERT_EQ(*write_text_file(dir, a, "again"), *pa);
  EXPECT_TRUE(read_text(*pa).starts_with("again\r\n"));
  // A user's file named like the temporary file is left alone.
  test::write_text(fs::path(dir) / "shot.tmp", "user data");
  ASSERT_TRUE(write_text_file(dir, a, "third").ok());
  EXPECT_EQ(read_text(fs::path(dir) / "shot.tmp"), "user data");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("shot-")) << e.path();  // no temp left
}

TEST(TextFiles, FollowsAChangedExportFolder) {
  test::TempDir t;
  Record a = sample_record("aaaaaaaaaaaaaaaa");
  a.text_file = *write_text_file((t / "one").string(), a, "x");
  auto moved = write_text_file((t / "two").string(), a, "y");
  EXPECT_EQ(fs::path(*moved).parent_path(), t / "two");
  EXPECT_FALSE(write_text_file("/dev/null/x", a, "z").ok());
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The texts are as private as the database: folders the export makes are 0700
// and its files 0600 whatever the umask; a folder the user made keeps its mode.
TEST(TextFiles, ArePrivateInFoldersOfTheirOwn) {
  test::TempDir t;
  fs::create_directories(t / "mine");
  fs::permissions(t / "mine", fs::perms(0755));
  Record a = sample_record("aaaaaaaaaaaaaaaa");
  const mode_t old_umask = ::umask(022);
  auto made = write_text_file((t / "Documents" / "Міреланта" / "Тексти").string(), a, "x");
  auto chosen = write_text_file((t / "mine").string(), a, "y");
  a.text_file = *chosen;
  auto again = write_text_file((t / "mine").string(), a, "z");  // written again in place
  ::umask(old_umask);
  ASSERT_TRUE(made.ok() && chosen.ok() && again.ok());
  for (const char* dir : {"Documents", "Documents/Міреланта", "Documents/Міреланта/Тексти"})
    EXPECT_EQ(mode_of(t / dir), 0700u) << dir;
  EXPECT_EQ(mode_of(t / "mine"), 0755u);
  for (const std::string& file : {*made, *chosen}) EXPECT_EQ(mode_of(file), 0600u) << file;
}

TEST(Search, TermsArePrefixQueriesJoinedWithAnd) {
  EXPECT_EQ(search_match_text("рахунок-2024"), R"("рахунок"* AND "2024"*)");
  EXPECT_EQ(search_match_text("  ...,;!  "), "");
  EXPECT_EQ(search_match_text("a\"b OR c*"), R"("a"* AND "b"* AND "OR"* AND "c"*)");
}

TEST(Search, FindsByPrefixCaseAndDiacriticsAndCapsAt5000) {
  TextLib l({sample_record("aaaaaaaaaaaaaaaa"), sample_record("bbbbbbbbbbbbbbbb")});
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("Café Квитанція 2024", "t")).ok());
  ASSERT_TRUE(set_shot_text(l.s(), "bbbbbbbbbbbbbbbb", analysis("інше", "t")).ok());
  for (int i = 0; i < 5100; ++i)
    l.f.sql("INSERT INTO texts_fts (id,text) VALUES ('x" + std::to_string(i) + "', 'common')");
  SharedLibrary lib = l.f.share();
  EXPECT_EQ(*search_text(lib, "cafe квит"), (std::vector<std::string>{"aaaaaaaaaaaaaaaa"}));
  EXPECT_EQ(*search_text(lib, "КВИТАНЦІЯ"), (std::vector<std::string>{"aaaaaaaaaaaaaaaa"}));
  EXPECT_TRUE(search_text(lib, "!!!")->empty());
  EXPECT_TRUE(search_text(lib, "nothing")->empty());
  EXPECT_EQ(search_text(lib, "common")->size(), 5000u);
  EXPECT_EQ(*get_text(lib, "bbbbbbbbbbbbbbbb"), std::optional<std::string>("інше"));
  EXPECT_FALSE(get_text(lib, "zzzz")->has_value());
}

// The index row of a text sits at the rowid of its `texts` row, so storing a
// text again replaces exactly that row and no other.
TEST(TextIndex, StoringAgainReplacesOnlyTheShotsOwnRow) {
  TextLib l({sample_record("aaaaaaaaaaaaaaaa"), sample_record("bbbbbbbbbbbbbbbb")});
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("перший рахунок", "t")).ok());
  ASSERT_TRUE(set_shot_text(l.s(), "bbbbbbbbbbbbbbbb", analysis("другий рахунок", "t")).ok());
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("нова квитанція", "t")).ok());
  EXPECT_EQ(l.fts_rows("aaaaaaaaaaaaaaaa"), 1u);
  EXPECT_EQ(l.fts_rows("bbbbbbbbbbbbbbbb"), 1u);
  auto aligned = Stmt::prepare(l.f.db(), "SELECT count(*) FROM texts_fts f JOIN texts t ON t.rowid=f.rowid AND t.id=f.id");
  ASSERT_TRUE(aligned.ok() && *aligned->step());
  EXPECT_EQ(*aligned->int64(0), 2);
  SharedLibrary lib = l.f.share();
  EXPECT_EQ(*search_text(lib, "рахунок"), (std::vector<std::string>{"bbbbbbbbbbbbbbbb"}));
  EXPECT_EQ(*search_text(lib, "квитанція"), (std::vector<std::string>{"aaaaaaaaaaaaaaaa"}));
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

const std::string kA(16, 'a'), kB(16, 'b'), kC(16, 'c'), kD(16, 'd'), kE(16, 'e');

// The index rows, and how many of them sit at their text's rowid and id.
std::pair<std::int64_t, std::int64_t> aligned_rows(Db& db) {
  auto q = Stmt::prepare(db, "SELECT count(*), sum(t.id IS f.id) FROM texts_fts f LEFT JOIN texts t ON t.rowid=f.rowid");
  EXPECT_TRUE(q.ok() && *q->step());
  return {*q->int64(0), *q->int64(1)};
}
const std::pair<std::int64_t, std::int64_t> kFourAligned{4, 4};

// A library whose index an older version wrote: index rows at rowids of their
// own, in another order, plus a row of a text replaced since.
struct OldIndex : TextLib {
  OldIndex() : TextLib({sample_record(kA), sample_record(kB), sample_record(kC), sample_record(kD), sample_record(kE)}) {
    f.sql("PRAGMA application_id=0; DELETE FROM texts_fts;"
          "INSERT INTO texts (id,text) VALUES ('" + kA + "',''),('" + kB + "','Rechnung über'),"
          "('" + kC + "','invoice total'),('" + kD + "','receipt paid'),('" + kE + "','invoice draft');"
          "INSERT INTO texts_fts (id,text) VALUES ('" + kC + "','invoice total'),('" + kE + "','invoice draft'),"
          "('" + kB + "','Rechnung über'),('" + kB + "','old words'),('" + kD + "','receipt paid');");
  }
  bool other_index_exists() {
    auto q = Stmt::prepare(f.db(), "SELECT 1 FROM sqlite_master WHERE name IN ('texts_fts_new','texts_fts_old')");
    return *q->any_row();
  }
};

// The start leaves an old index as it is; once realigned every row sits at its
// text's rowid, and the database is marked so that it is not done again.
TEST(TextIndex, AnOldIndexIsRealignedOnceAndSearchesTheSame) {
  for (bool in_steps : {false, true}) {
    SCOPED_TRACE(in_steps);
    OldIndex l;
    ASSERT_TRUE(migrate_schema(l.f.db()).ok());
    EXPECT_FALSE(*text_index_aligned(l.f.db()));
    if (in_steps) {
      int steps = 0;
      for (RealignStep step; !step.done; ++steps) {
        auto next = realign_text_index_step(l.f.db(), 1);
        ASSERT_TRUE(next.ok()) << next.error();
        step = *next;
      }
      // Four texts, the swap, then the old index's data, contents and sizes
      // emptied and the table dropped.
      EXPECT_EQ(steps, 9);
    } else {
      ASSERT_TRUE(align_text_index(l.f.db()).ok());
    }
    EXPECT_EQ(*application_id(l.f.db()), kTextIndexAligned);
    EXPECT_EQ(aligned_rows(l.f.db()), kFourAligned);
    EXPECT_FALSE(l.other_index_exists());
    // Marked: the next start leaves the index alone.
    l.f.sql("INSERT INTO texts_fts (id,text) VALUES ('zzzzzzzzzzzzzzzz','invoice')");
    ASSERT_TRUE(migrate_schema(l.f.db()).ok());
    ASSERT_TRUE(realign_text_index_step(l.f.db(), 1)->done);
    EXPECT_EQ(l.fts_rows("zzzzzzzzzzzzzzzz"), 1u);
    l.f.sql("DELETE FROM texts_fts WHERE id='zzzzzzzzzzzzzzzz'");
    SharedLibrary lib = l.f.share();
    EXPECT_EQ(sorted(*search_text(lib, "invoice")), sorted({kC, kE}));
    EXPECT_EQ(*search_text(lib, "uber"), (std::vector<std::string>{kB}));
    EXPECT_TRUE(search_text(lib, "old")->empty());
  }
}

// While the index is realigned in steps, texts are stored and removed both
// before and after the point the copy has reached: search answers from the old
// index throughout, and the realigned one ends up with exactly the texts then.
TEST(TextIndex, TextsChangedWhileRealigningAreInTheRealignedIndex) {
  OldIndex l;
  ASSERT_TRUE(migrate_schema(l.f.db()).ok());
  auto first = realign_text_index_step(l.f.db(), 2);  // texts of b and c copied
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(first->done);
  EXPECT_EQ(first->copied_to, 3);
  EXPECT_EQ(first->last, 5);

  ASSERT_TRUE(set_shot_text(l.s(), kB, analysis("paid later", "t")).ok());     // copied
  ASSERT_TRUE(delete_text_rows(l.f.db(), kC).ok());                               // copied
  ASSERT_TRUE(set_shot_text(l.s(), kE, analysis("total draft", "t")).ok());    // not yet
  ASSERT_TRUE(set_shot_text(l.s(), kA, analysis("invoice again", "t")).ok());  // was empty
  SharedLibrary lib = l.f.share();
  const std::vector<std::pair<const char*, std::vector<std::string>>> expected = {
      {"invoice", {kA}}, {"paid", sorted({kB, kD})}, {"total", {kE}}, {"old", {}}, {"uber", {}}};
  for (const auto& [q, ids] : expected) EXPECT_EQ(sorted(*search_text(lib, q)), ids) << q;

  int steps = 0;
  ASSERT_TRUE(realign_text_index_beside(lib, 2, [&](const RealignStep&) { ++steps; }));
  // d and b, e and a (stored again after the copy's end), the swap, the old
  // index emptied in three steps and dropped.
  EXPECT_EQ(steps, 7);
  for (const auto& [q, ids] : expected) EXPECT_EQ(sorted(*search_text(lib, q)), ids) << q;
  auto g = lock_library(lib);
  LibraryState& s = **g;
  EXPECT_EQ(aligned_rows(s.db), kFourAligned);
  EXPECT_EQ(*application_id(s.db), kOrphanRowsSwept);  // swept once aligned
  // And the writers find rows at their rowids again.
  ASSERT_TRUE(set_shot_text(s, kD, analysis("invoice", "t")).ok());
  EXPECT_EQ(aligned_rows(s.db), kFourAligned);
}

// A step that cannot write (a full disk, a file made read-only) leaves both
// indexes as they were; the next run goes on from the copy's end.
TEST(TextIndex, AFailedStepLeavesBothIndexesAndTheNextRunGoesOn) {
  OldIndex l;
  ASSERT_TRUE(migrate_schema(l.f.db()).ok());
  ASSERT_TRUE(realign_text_index_step(l.f.db(), 2).ok());
  SharedLibrary lib = l.f.share();
  auto exec = [&](const char* sql) { ASSERT_TRUE(lock_library(lib).value()->db.exec(sql).ok()); };
  exec("PRAGMA query_only=1");
  EXPECT_FALSE(realign_text_index_beside(lib, 2));
  EXPECT_FALSE(lock_library(lib).value()->db.in_transaction());
  EXPECT_EQ(sorted(*search_text(lib, "invoice")), sorted({kC, kE}));
  exec("PRAGMA query_only=0");
  ASSERT_TRUE(realign_text_index_beside(lib, 2));
  EXPECT_EQ(aligned_rows(lock_library(lib).value()->db), kFourAligned);
}

TEST(ExportAll, SkipsTrashedAndTextlessAndCountsFiles) {
  Record trashed = sample_record("cccccccccccccccc");
  trashed.trashed = 1;
  TextLib l({sample_record("aaaaaaaaaaaaaaaa"), sample_record("bbbbbbbbbbbbbbbb"), trashed});
  l.s().settings.export_txt = false;
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("a", "t")).ok());
  ASSERT_TRUE(set_shot_text(l.s(), "bbbbbbbbbbbbbbbb", analysis("", std::nullopt, false)).ok());
  ASSERT_TRUE(set_shot_text(l.s(), "cccccccccccccccc", analysis("c", "t")).ok());
  EXPECT_FALSE(find_shot(l.s().shots, "aaaaaaaaaaaaaaaa")->text_file.has_value());
  SharedLibrary lib = l.f.share();
  EXPECT_EQ(dump_compact(text_export_json(*export_all_texts(lib))), R"({"written":1})");
  auto g = lock_library(lib);
  EXPECT_TRUE(find_shot((*g)->shots, "aaaaaaaaaaaaaaaa")->text_file.has_value());
}

// A text file that cannot be written is counted and its reason told, never
// taken for a shot with nothing to export; the shot keeps its text file.
TEST(ExportAll, TellsHowManyFilesWereNotWrittenAndWhy) {
  const char* ids[] = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"};
  TextLib l({sample_record(ids[0]), sample_record(ids[1]), sample_record(ids[2])});
  l.s().settings.export_txt = false;
  for (const char* id : ids) ASSERT_TRUE(set_shot_text(l.s(), id, analysis(id, "t")).ok());
  const fs::path dir = l.s().settings.export_dir;
  // The second shot's own file is a folder now.
  const std::string taken = (dir / "taken.txt").string();
  fs::create_directories(taken);
  find_shot(l.s().shots, ids[1])->text_file = taken;
  SharedLibrary lib = l.f.share();
  auto some = export_all_texts(lib);
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(dump_compact(text_export_json(*some)), R"({"written":2,"failed":1,"error":"Is a directory"})");
  EXPECT_EQ(lock_library(lib).value()->shots.size(), 3u);
  EXPECT_EQ(find_shot(lock_library(lib).value()->shots, ids[1])->text_file, taken);
  EXPECT_NE(read_text(ocr_log_path()).find(std::string(ids[1]) + " не записано: Is a directory"), std::string::npos);

  // No export folder can be made: not one file.
  lock_library(lib).value()->settings.export_dir = (dir / "aaaaaaaaaaaaaaaa.txt" / "texts").string();
  auto none = export_all_texts(lib);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->written, 0u);
  EXPECT_EQ(none->failed, 3u);
  EXPECT_TRUE(none->error.ends_with("Not a directory")) << none->error;
}

TEST(OpenText, FolderAndFile) {
  TextLib l;
  ASSERT_TRUE(set_shot_text(l.s(), "aaaaaaaaaaaaaaaa", analysis("a", "t")).ok());
  std::string dir = l.s().settings.export_dir;
  SharedLibrary lib = l.f.share();
  test::FakeLauncher launcher;
  ASSERT_TRUE(open_text_folder(lib, launcher).ok());
  EXPECT_TRUE(launcher.opened.back().starts_with("file:///"));
  ASSERT_TRUE(open_text_file(lib, launcher, "aaaaaaaaaaaaaaaa").ok());
  EXPECT_TRUE(launcher.opened.back().ends_with(".txt"));
  EXPECT_EQ(open_text_file(lib, launcher, "nobody").error(), "ERR:no_txt");
}

}  // namespace
}  // namespace mir
