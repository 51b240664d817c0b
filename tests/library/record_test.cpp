/*
 * Checks how a shot record is stored in and read from the shots table: a full round trip, the
 * conversions applied to stored values changed behind the writer's back, that saving again
 * replaces the row rather than adding one, and how folder and tag links are rewritten. Each test
 * builds a fresh LibraryFixture database, and read_back fetches a row by id with the kShotColumns
 * list and passes the statement to read_shot_row.
 */
#include "library/record.h"

#include <gtest/gtest.h>

#include "library/state.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::sample_record;

// Returns "no row" when stepping fails or finds nothing; a row that read_shot_row rejects comes
// back as that function's error.
Result<Record> read_back(Db& db, const std::string& id) {
  auto q = Stmt::prepare(db, std::string("SELECT ") + kShotColumns + " FROM shots WHERE id=?1");
  q->bind(1, id);
  auto row = q->step();
  if (!row || !*row) return err("no row");
  return read_shot_row(*q);
}

TEST(ShotRow, FullRecordRoundTrips) {
  LibraryFixture f;
  Record r = sample_record("0123456789abcdef");
  r.pinned = true;
  r.trashed = 42;
  r.ocr = 1;
  r.title = "Рахунок";
  r.has_text = r.receipt = r.error = r.title_user = true;
  r.text_file = "/docs/a.txt";
  r.ocr_error = "boom";
  r.keep = 30;
  r.receipt_user = false;
  // A byte count past 32 bits and the largest 32-bit width check that neither is cut short on the
  // way through the table.
  r.bytes = (1ull << 40);
  r.width = 4294967295u;
  ASSERT_TRUE(save_shot_row(f.db(), r).ok());
  auto back = read_back(f.db(), r.id);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);

  Record empty = sample_record("fedcba9876543210");  // every optional absent
  ASSERT_TRUE(save_shot_row(f.db(), empty).ok());
  EXPECT_EQ(*read_back(f.db(), empty.id), empty);
}

TEST(ShotRow, ConversionRulesOfStoredValues) {
  struct Case {
    const char* assignment;
    void (*check)(const Result<Record>&);
  };
  // keep is clamped into 0..4294967295, any nonzero receipt_user or pinned reads as true, and NULL
  // leaves an optional absent; blobs in text columns, a width outside 32 bits, text in ts and a
  // fraction in trashed fail the whole read.
  const Case cases[] = {
      {"keep=-5", [](const Result<Record>& r) { EXPECT_EQ(r->keep, std::optional<std::uint32_t>(0)); }},
      {"keep=NULL", [](const Result<Record>& r) { EXPECT_FALSE(r->keep.has_value()); }},
      {"keep=99999999999",
       [](const Result<Record>& r) { EXPECT_EQ(r->keep, std::optional<std::uint32_t>(4294967295u)); }},
      {"receipt_user=0",
       [](const Result<Record>& r) { EXPECT_EQ(r->receipt_user, std::optional<bool>(false)); }},
      {"receipt_user=5",
       [](const Result<Record>& r) { EXPECT_EQ(r->receipt_user, std::optional<bool>(true)); }},
      {"receipt_user=NULL", [](const Result<Record>& r) { EXPECT_FALSE(r->receipt_user.has_value()); }},
      {"pinned=7", [](const Result<Record>& r) { EXPECT_TRUE(r->pinned); }},
      {"app=x'00'", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
      {"width=-1", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
      {"width=4294967296", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
      {"ts='yesterday'", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
      {"title=x'01'", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
      {"trashed=1.5", [](const Result<Record>& r) { EXPECT_FALSE(r.ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    LibraryFixture f;
    ASSERT_TRUE(save_shot_row(f.db(), sample_record("aaaaaaaaaaaaaaaa")).ok());
    // The UPDATE has no WHERE, so it changes the only row.
    f.sql(std::string("UPDATE shots SET ") + c.assignment);
    c.check(read_back(f.db(), "aaaaaaaaaaaaaaaa"));
  }
}

TEST(ShotRow, PinnedSevenIsWrittenBackAsOneAndSavingTwiceKeepsOneRow) {
  LibraryFixture f;
  ASSERT_TRUE(save_shot_row(f.db(), sample_record("aaaaaaaaaaaaaaaa")).ok());
  f.sql("UPDATE shots SET pinned=7");
  auto r = read_back(f.db(), "aaaaaaaaaaaaaaaa");
  // Saving the record read back with pinned=7 writes pinned as 1 and still leaves a single row for
  // the id.
  ASSERT_TRUE(save_shot_row(f.db(), *r).ok());
  auto q = Stmt::prepare(f.db(), "SELECT pinned, count(*) FROM shots");
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(*q->int64(0), 1);
  EXPECT_EQ(*q->int64(1), 1);
}

TEST(ShotLinks, RewriteKeepsOrderAndStoresRepeatsOnce) {
  LibraryFixture f;
  Record r = sample_record("aaaaaaaaaaaaaaaa");
  // Repeats keep their first place: {3, 3, 1} is stored as {3, 1} and {"b", "a", "b"} as {"b",
  // "a"}.
  r.folders = {3, 3, 1};
  r.tags = {"b", "a", "b"};
  ASSERT_TRUE(save_shot_row(f.db(), r).ok());
  ASSERT_TRUE(save_shot_links(f.db(), r).ok());
  auto& state = f.state();
  ASSERT_TRUE(load_library(state).ok());
  ASSERT_EQ(state.shots.size(), 1u);
  EXPECT_EQ(state.shots[0].folders, (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(state.shots[0].tags, (std::vector<std::string>{"b", "a"}));

  r.folders = {};
  r.tags = {"c"};
  // Saving links again replaces the old set, so an empty folder list clears the shot's folders.
  ASSERT_TRUE(save_shot_links(f.db(), r).ok());
  ASSERT_TRUE(load_library(state).ok());
  EXPECT_TRUE(state.shots[0].folders.empty());
  EXPECT_EQ(state.shots[0].tags, (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace mir
