/*
 * Tests the database layer: a fresh library's schema, the step from user_version 1 to 2 that
 * appends four columns to shots, the rollback and commit handling of with_transaction, and the
 * error texts of the Stmt wrapper. Two helpers read results back through Stmt: column_names lists
 * a table's columns in declared order, and scalar_text returns the first column of the first row
 * as text. The migration tests build an old shots table by hand with open_old and then call
 * run_schema before migrate_schema, the pair the test treats as one start.
 */
#include "library/db.h"

#include <gtest/gtest.h>

#include "library/record.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;

std::vector<std::string> column_names(Db& db, const char* table) {
  auto q = Stmt::prepare(db, std::string("SELECT name FROM pragma_table_info('") + table + "')");
  std::vector<std::string> out;
  while (*q->step()) out.push_back(*q->text(0));
  return out;
}

std::string scalar_text(Db& db, const std::string& sql) {
  auto q = Stmt::prepare(db, sql);
  EXPECT_TRUE(q.ok()) << sql;
  auto row = q->step();
  if (!row || !*row) return "<none>";
  if (q->column_type(0) == SQLITE_INTEGER) return std::to_string(*q->int64(0));
  return *q->text(0);
}

// Checks the shots columns in exact order, each side table and the shots_ocr index by a
// sqlite_master count of 1, WAL journaling, user_version 2 and the tokenizer options of texts_fts.
TEST(Schema, FreshDatabaseHasEveryTableIndexWalAndVersion2) {
  LibraryFixture f;
  auto& db = f.db();
  EXPECT_EQ(column_names(db, "shots"),
            (std::vector<std::string>{"id", "path", "app", "source", "sha256", "width", "height",
                                      "bytes", "ts", "added", "pinned", "trashed", "ocr", "title",
                                      "has_text", "receipt", "error", "text_file", "ocr_error",
                                      "title_user", "keep", "receipt_user"}));
  for (const char* t : {"texts", "texts_fts", "folders", "shot_folders", "shot_tags", "phash"}) {
    EXPECT_EQ(scalar_text(db, std::string("SELECT count(*) FROM sqlite_master WHERE name='") + t + "'"),
              "1")
        << t;
  }
  EXPECT_EQ(scalar_text(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='shots_ocr'"),
            "1");
  EXPECT_EQ(scalar_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar_text(db, "PRAGMA user_version"), "2");
  // The tokenizer options appear only in the stored CREATE text, so the test searches that text
  // for the option string.
  EXPECT_NE(scalar_text(db, "SELECT sql FROM sqlite_master WHERE name='texts_fts'")
                .find("tokenize = 'unicode61 remove_diacritics 2'"),
            std::string::npos);
}

// The shots table as it was before the four later columns existed.
const char* kOldShots =
    "CREATE TABLE shots (id TEXT PRIMARY KEY, path TEXT NOT NULL, app TEXT NOT NULL, source TEXT NOT "
    "NULL, sha256 TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, bytes INTEGER NOT "
    "NULL DEFAULT 0, ts INTEGER NOT NULL, added INTEGER NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, "
    "trashed INTEGER, ocr INTEGER NOT NULL DEFAULT 0, title TEXT, has_text INTEGER NOT NULL DEFAULT "
    "0, receipt INTEGER NOT NULL DEFAULT 0, error INTEGER NOT NULL DEFAULT 0, text_file TEXT";

// kOldShots stops before its closing parenthesis, so extra_columns can be spliced in before ");"
// is added. EXPECT is used rather than ASSERT because gtest allows ASSERT only in functions that
// return void.
Db open_old(const std::filesystem::path& path, const std::string& extra_columns, int version) {
  auto db = open_database(path);
  EXPECT_TRUE(db.ok());
  EXPECT_TRUE(db->exec(std::string(kOldShots) + extra_columns + ");").ok());
  EXPECT_TRUE(db->exec("PRAGMA user_version=" + std::to_string(version)).ok());
  return std::move(db).value();
}

// Rows s0 to s3 get ocr 0 to 3 under version 1. After migration the list reads 0,1,0,3, so only
// the row with ocr 2 is set back to 0. Setting s1 to 2 and starting again leaves it at 2, because
// the version is 2 by then.
TEST(Migration, OldDatabaseGainsColumnsAndRetriesFailedRecognitionOnce) {
  test::TempDir t;
  Db db = open_old(t / "old.db", "", 1);
  for (int ocr = 0; ocr < 4; ++ocr) {
    ASSERT_TRUE(db.exec("INSERT INTO shots (id,path,app,source,sha256,width,height,ts,added,ocr) "
                        "VALUES ('s" + std::to_string(ocr) + "','p','a','clipboard','h',1,1,0,0," +
                        std::to_string(ocr) + ")")
                    .ok());
  }
  ASSERT_TRUE(run_schema(db).ok());
  ASSERT_TRUE(migrate_schema(db).ok());
  auto cols = column_names(db, "shots");
  // The old table has 18 columns; adding the four new ones makes 22, and the last four must come
  // in this order.
  ASSERT_EQ(cols.size(), 22u);
  EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
            (std::vector<std::string>{"ocr_error", "title_user", "keep", "receipt_user"}));
  EXPECT_EQ(scalar_text(db, "SELECT group_concat(ocr, ',') FROM (SELECT ocr FROM shots ORDER BY id)"),
            "0,1,0,3");
  // Existing rows get 0 in the new title_user column.
  EXPECT_EQ(scalar_text(db, "SELECT title_user FROM shots WHERE id='s1'"), "0");
  EXPECT_EQ(scalar_text(db, "PRAGMA user_version"), "2");
  // A second start changes nothing.
  ASSERT_TRUE(db.exec("UPDATE shots SET ocr=2 WHERE id='s1'").ok());
  ASSERT_TRUE(run_schema(db).ok());
  ASSERT_TRUE(migrate_schema(db).ok());
  EXPECT_EQ(scalar_text(db, "SELECT ocr FROM shots WHERE id='s1'"), "2");
}

// Starts at version 0 with two of the four new columns already present. Migration must succeed and
// append only keep and receipt_user, after the existing columns.
TEST(Migration, AddsOnlyTheMissingColumnsInOrder) {
  test::TempDir t;
  Db db = open_old(t / "old.db", ", ocr_error TEXT, title_user INTEGER NOT NULL DEFAULT 0", 0);
  ASSERT_TRUE(migrate_schema(db).ok());
  auto cols = column_names(db, "shots");
  EXPECT_EQ(std::vector<std::string>(cols.end() - 2, cols.end()),
            (std::vector<std::string>{"keep", "receipt_user"}));
}

// At version 3 an ocr of 2 is kept, unlike at version 1, and user_version is not lowered.
TEST(Migration, NewerVersionIsLeftAlone) {
  test::TempDir t;
  Db db = open_old(t / "old.db", "", 3);
  ASSERT_TRUE(db.exec("INSERT INTO shots (id,path,app,source,sha256,width,height,ts,added,ocr) "
                      "VALUES ('a','p','a','clipboard','h',1,1,0,0,2)")
                  .ok());
  ASSERT_TRUE(migrate_schema(db).ok());
  EXPECT_EQ(scalar_text(db, "SELECT ocr FROM shots"), "2");
  EXPECT_EQ(scalar_text(db, "PRAGMA user_version"), "3");
}

// The temporary trigger aborts only the insert of id 'b', so 'a' is already written when the
// second save fails. A count of 0 afterwards shows the whole transaction was undone, and the error
// is the RAISE message unchanged.
TEST(Transaction, FailedWriteRollsBackAndLeavesNoTransactionOpen) {
  LibraryFixture f;
  auto& db = f.db();
  // Forces a failure inside the transaction, after one write already happened.
  f.sql("CREATE TEMP TRIGGER no_b BEFORE INSERT ON shots WHEN NEW.id='b' "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
  auto st = with_transaction(db, [&]() -> Status {
    // The first failing save ends the lambda early with its status.
    if (auto s = save_shot_row(db, test::sample_record("a")); !s) return s;
    return save_shot_row(db, test::sample_record("b"));
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "forced failure");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(scalar_text(db, "SELECT count(*) FROM shots"), "0");
  // The connection still commits later writes.
  ASSERT_TRUE(with_transaction(db, [&] { return save_shot_row(db, test::sample_record("a")); }).ok());
  EXPECT_EQ(scalar_text(db, "SELECT count(*) FROM shots"), "1");
}

// A deferred foreign key is checked only at COMMIT, so inserting child 7 with no parent succeeds
// inside the lambda and COMMIT itself fails. with_transaction must report that error and still
// leave no transaction open.
TEST(Transaction, FailedCommitAndNestedBeginAreReportedAndClosed) {
  LibraryFixture f;
  auto& db = f.db();
  // A deferred foreign-key violation makes COMMIT itself fail.
  f.sql("PRAGMA foreign_keys=ON; CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  auto st = with_transaction(db, [&] { return db.exec("INSERT INTO child VALUES (7)"); });
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("FOREIGN KEY"), std::string::npos) << st.error();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(scalar_text(db, "SELECT count(*) FROM child"), "0");

  // With a transaction already opened by hand, with_transaction reports a failure instead of
  // nesting, and the test then ends the outer one itself.
  f.sql("BEGIN");
  auto nested = with_transaction(db, [] { return Status(); });
  EXPECT_FALSE(nested.ok());
  f.sql("ROLLBACK");
}

// These errors come from the wrapper, not from SQLite: reading NULL as text, reading text as int64
// (the message names "Text"), a parameter number beyond the statement's one parameter, and run()
// on a statement that yields rows.
TEST(Stmt, WrapperDetectedErrorsAreShortEnglishTexts) {
  LibraryFixture f;
  auto q = Stmt::prepare(f.db(), "SELECT NULL, 'x'");
  ASSERT_TRUE(*q->step());
  EXPECT_FALSE(q->text(0).ok());
  EXPECT_FALSE(q->int64(1).ok());
  EXPECT_NE(q->int64(1).error().find("Text"), std::string::npos);
  auto bad = Stmt::prepare(f.db(), "SELECT ?1");
  // The bind result is not checked; the error surfaces at step().
  bad->bind(2, std::int64_t{1});
  EXPECT_EQ(bad->step().error(), "wrong number of parameters");
  auto rows = Stmt::prepare(f.db(), "SELECT 1");
  EXPECT_EQ(rows->run().error(), "statement returned rows where none were expected");
  // A missing table fails at prepare time, before any step.
  EXPECT_FALSE(Stmt::prepare(f.db(), "SELECT * FROM nowhere").ok());
}

}  // namespace
}  // namespace mir
