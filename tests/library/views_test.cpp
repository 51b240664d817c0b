/*
 * Tests the views built from library records. shot_view combines a Record with the library
 * settings into the fields the windows show: days left before cleanup, cleanup and expiry flags,
 * days left in the trash, and receipt marks. shot_view_json and the streaming JsonOut writer
 * serialise those fields. list_shot_views filters and sorts the records and asks a
 * ThumbnailRemaker for thumbnails that are missing. emit_shot_event sends a view to every window.
 * The table test checks shot_view, is_cleanup_candidate and is_expired against the same
 * expectations, so all three must agree.
 */
#include "library/views.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/time.h"
#include "library/thumbnails.h"
#include "support/fakes.h"
#include "support/library_fixture.h"

namespace mir {
namespace {
using test::LibraryFixture;
using test::sample_record;
using test::kHour;
using test::kNow;

// One row of the keep-time table: the library-wide keep_days, a setup that changes the sample
// record, the expected days_left (nullopt when no countdown applies), the cleanup flag and the
// expiry flag.
struct KeepCase {
  const char* name;
  std::uint32_t keep_days;
  void (*setup)(Record&);
  std::optional<std::int64_t> days_left;
  bool cleanup;
  bool expired;
};

TEST(KeepTime, DaysLeftCleanupAndExpiry) {
  // Partial days round up: 13.5 days old out of 14 leaves 1 day, and one hour into an own keep of
  // 1 still leaves 1. A record's own keep overrides keep_days. Own keep 0, pinned, foldered or
  // tagged shots get no countdown. keep_days 0 gives no countdown either, but from 30 days old it
  // still makes a cleanup candidate. A guarded receipt stays at 0 days without expiring. The
  // extreme rows check that out-of-range times give a large count or clamp to 0 without overflow.
  const KeepCase cases[] = {
      {"13.5 days old of 14", 14, [](Record& r) { r.added = kNow - 13 * kDayMs - 12 * kHour; }, 1, true,
       false},
      {"20 days old of 14", 14, [](Record& r) { r.added = kNow - 20 * kDayMs; }, 0, true, true},
      {"exactly at the end", 14, [](Record& r) { r.added = kNow - 14 * kDayMs; }, 0, true, true},
      {"fresh", 14, [](Record& r) { r.added = kNow; }, 14, false, false},
      {"7 days left is a candidate", 14, [](Record& r) { r.added = kNow - 7 * kDayMs; }, 7, true,
       false},
      {"own keep 0", 14, [](Record& r) { r.keep = 0; r.added = kNow - 100 * kDayMs; }, std::nullopt,
       false, false},
      {"own keep 3, 2 days left", 14, [](Record& r) { r.keep = 3; r.added = kNow - kDayMs; }, 2, true,
       false},
      {"own keep 1, 1 day left", 14, [](Record& r) { r.keep = 1; r.added = kNow - kHour; }, 1, false,
       false},
      {"keep_days 0, 29 days", 0, [](Record& r) { r.added = kNow - 29 * kDayMs; }, std::nullopt, false,
       false},
      {"keep_days 0, exactly 30 days", 0, [](Record& r) { r.added = kNow - 30 * kDayMs; },
       std::nullopt, true, false},
      {"pinned", 14, [](Record& r) { r.pinned = true; r.added = 0; }, std::nullopt, false, false},
      {"in a folder", 14, [](Record& r) { r.folders = {1}; r.added = 0; }, std::nullopt, false, false},
      {"tagged", 14, [](Record& r) { r.tags = {"x"}; r.added = 0; }, std::nullopt, false, false},
      {"trashed keeps a number", 14, [](Record& r) { r.trashed = kNow; r.added = kNow - kDayMs; }, 13,
       false, false},
      {"receipt guarded", 14, [](Record& r) { r.receipt = true; r.added = 0; }, 0, true, false},
      {"user says no receipt", 14,
       [](Record& r) { r.receipt = true; r.receipt_user = false; r.added = 0; }, 0, true, true},
      {"extreme added", 14, [](Record& r) { r.added = INT64_MAX; }, 106751970334, false,
       false},
      {"extreme keep", 14, [](Record& r) { r.keep = 4294967295u; r.added = INT64_MIN; }, 0, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryState s;
    s.settings.keep_days = c.keep_days;
    Record r = sample_record("aaaaaaaaaaaaaaaa");
    c.setup(r);
    // The cleanup flag is checked both in the view and through is_cleanup_candidate, so the two
    // paths cannot drift apart.
    ShotView v = shot_view(s, r, kNow);
    EXPECT_EQ(v.days_left, c.days_left);
    EXPECT_EQ(v.cleanup, c.cleanup);
    EXPECT_EQ(is_cleanup_candidate(s, r, kNow), c.cleanup);
    EXPECT_EQ(is_expired(s, r, kNow), c.expired);
  }
}

TEST(KeepTime, TrashLeftAndReceiptMarks) {
  LibraryState s;
  Record r = sample_record("aaaaaaaaaaaaaaaa");
  // About 29.2 days in the trash still leaves 1 day after rounding up. A period long past reports
  // 0, not a negative number, and an untrashed shot reports no value.
  r.trashed = kNow - 29 * kDayMs - kDayMs / 5;
  EXPECT_EQ(shot_view(s, r, kNow).trash_left, 1);
  r.trashed = kNow - 31 * kDayMs;
  EXPECT_EQ(shot_view(s, r, kNow).trash_left, 0);
  r.trashed.reset();
  EXPECT_FALSE(shot_view(s, r, kNow).trash_left.has_value());

  // An explicit receipt_user of false overrides the detected receipt and removes the guard. In the
  // view, receipt_user reports that the user chose, not what they chose. After reset the detected
  // flag counts again, and protect_receipts off removes the guard.
  r.receipt = true;
  r.receipt_user = false;
  ShotView v = shot_view(s, r, kNow);
  EXPECT_FALSE(v.receipt);
  EXPECT_TRUE(v.receipt_user);
  EXPECT_FALSE(v.guarded);
  r.receipt_user.reset();
  v = shot_view(s, r, kNow);
  EXPECT_TRUE(v.receipt);
  EXPECT_FALSE(v.receipt_user);
  EXPECT_TRUE(v.guarded);
  s.settings.protect_receipts = false;
  EXPECT_FALSE(shot_view(s, r, kNow).guarded);
}

TEST(ShotViewJson, KeysInOrderAndNulls) {
  LibraryState s;
  s.library = "/lib";
  Record r = sample_record("0123456789abcdef");
  r.title = "Рахунок \"1\"";
  r.folders = {2, 1};
  r.tags = {"b"};
  // The key order is fixed and absent optionals are written as null. thumb is the path under the
  // library's thumbs folder, folders keep the record's order [2,1], and the quotes in the title
  // are escaped.
  std::string json = shot_view_json(shot_view(s, r, kNow));
  EXPECT_EQ(json,
            R"({"id":"0123456789abcdef","path":"/pictures/0123456789abcdef.png",)"
            R"("thumb":"/lib/.mirelanta/thumbs/0123456789abcdef.jpg","app":"Firefox",)"
            R"("source":"clipboard","ts":1700000000000,"added":1700000000000,"width":1920,)"
            R"("height":1080,"bytes":123456,"pinned":false,"trashed":null,"days_left":null,)"
            R"("trash_left":null,"cleanup":false,"ocr":0,"title":"Рахунок \"1\"","has_text":false,)"
            R"("receipt":false,"receipt_user":false,"guarded":false,"error":false,"text_file":null,)"
            R"("ocr_error":null,"folders":[2,1],"tags":["b"]})");
  EXPECT_TRUE(parse_json_strict(json).ok());
}

TEST(ShotViewJson, StreamingWriterMatchesTheTreeWriter) {
  std::string s;
  JsonOut out(s);
  // The input mixes a control character, a quote, a backslash, a newline, a tab, bytes that are
  // not valid UTF-8 and valid multibyte text. Both writers must escape and replace these in the
  // same way.
  std::string hostile = std::string("a\x01\"\\\n\t\xff\xc3\x28 ї\xf0\x9f\x98\x80");
  out.begin_array().value(hostile).value(std::int64_t{-5}).null().end_array();
  OrderedJson tree = OrderedJson::array({hostile, -5, nullptr});
  EXPECT_EQ(s, dump_compact(tree));
}

// Records which shots list_shot_views asked to remake, without touching any files.
class RecordingRemaker : public ThumbnailRemaker {
 public:
  void remake(const LibraryState&, const Record& r) override { ids.push_back(r.id); }
  std::vector<std::string> ids;
};

TEST(ListShotViews, SkipsMissingFilesRemakesMissingThumbsSortsStably) {
  LibraryFixture f;
  auto& s = f.state();
  auto add = [&](const std::string& id, std::int64_t ts, bool file, bool thumb) {
    Record r = sample_record(id);
    r.path = (f.dir() / (id + ".png")).string();
    r.ts = ts;
    if (file) test::write_text(r.path, "png");
    if (thumb) test::write_text(*thumbnail_path(s.library, id), "jpg");
    s.shots.push_back(r);
  };
  add("aaaaaaaaaaaaaaaa", 1, true, true);
  add("bbbbbbbbbbbbbbbb", 5, true, false);
  add("cccccccccccccccc", 1, true, true);
  // This shot's source file is missing, so it must be left out of the views, even though it has
  // the highest ts.
  add("dddddddddddddddd", 9, false, false);  // deleted outside the program
  RecordingRemaker remaker;
  auto views = list_shot_views(s, kNow, remaker);
  std::vector<std::string> ids;
  for (const auto& v : views) ids.push_back(v.id);
  // b comes first with ts 5. a and c share ts 1 and keep their insertion order, so the sort is by
  // ts descending and stable.
  EXPECT_EQ(ids, (std::vector<std::string>{"bbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa", "cccccccccccccccc"}));
  // Only b has a file but no thumbnail. d is skipped before any remake is asked for.
  EXPECT_EQ(remaker.ids, (std::vector<std::string>{"bbbbbbbbbbbbbbbb"}));
  EXPECT_EQ(s.shots.size(), 4u);  // the missing file stays in the library
  auto parsed = parse_json_strict(shot_views_json(views));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 3u);
}

TEST(ShotEvents, EmitTheViewToEveryWindow) {
  LibraryState s;
  test::RecordingSink sink;
  ShotView v = shot_view(s, sample_record("aaaaaaaaaaaaaaaa"), kNow);
  ASSERT_TRUE(emit_shot_event(sink, "shot-added", v).ok());
  ASSERT_EQ(sink.events.size(), 1u);
  // An empty target means the event goes to every window.
  EXPECT_EQ(sink.events[0].target, "");
  EXPECT_EQ(sink.events[0].name, "shot-added");
  EXPECT_EQ(sink.events[0].payload, shot_view_json(v));
}

}  // namespace
}  // namespace mir
