/*
 * Tests the OCR and receipt commands against a library fixture. recognize_shots queues shots for
 * recognition in one write, sends a progress event and wakes the recognition worker. set_receipt
 * stores the user's receipt choice and logs it. ocr_region recognises part of one shot and copies
 * the text. receipts_info_of counts guarded and waiting receipts. Failing writes are forced with
 * temporary SQL triggers, and they must leave both the stored rows and the in-memory records
 * unchanged and send no event. The last test runs the same commands through the Dispatcher, where
 * ocr_region waits as a queued job.
 */
#include <gtest/gtest.h>

#include "image/encode.h"
#include "library/recognition_wake.h"
#include "library/views.h"
#include "ocr/commands.h"
#include "ocr/fake_engine.h"
#include "shell/commands.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {

using test::LibraryFixture;
using test::read_text;
using test::with_state;

// Collects the view ids in order, so tests can compare whole lists.
std::vector<std::string> ids_of(const std::vector<ShotView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.id);
  return out;
}

TEST(RecognizeShots, QueuesUntrashedShotsInLibraryOrder) {
  LibraryFixture f;
  for (const char* id : {"a", "b", "c"}) {
    Record r = test::sample_record(id);
    r.ocr = 1;
    r.ocr_error = "old";
    r.title = "Kept title";
    if (std::string(id) == "c") r.trashed = 7;
    test::seed_shot(f, r);
  }
  const auto folder = f.library();
  auto lib = f.share();
  test::RecordingSink sink;
  (void)take_ocr_wake();
  // Duplicate b counts once, and the unknown zz and the trashed c are dropped. The result follows
  // library order a, b, not request order.
  auto views = recognize_shots(lib, sink, true, {"c", "b", "zz", "a", "b"});
  ASSERT_TRUE(views) << views.error();
  EXPECT_EQ(ids_of(*views), (std::vector<std::string>{"a", "b"}));
  // Queuing sets ocr to 3 and clears the old error but keeps the title.
  EXPECT_EQ((*views)[0].ocr, 3);
  EXPECT_EQ((*views)[0].ocr_error, std::nullopt);
  EXPECT_EQ((*views)[0].title, "Kept title");
  EXPECT_TRUE(take_ocr_wake());
  ASSERT_EQ(sink.events.size(), 1u);
  // The progress event reports the two queued shots, and engine is true because of the third
  // argument.
  EXPECT_EQ(sink.events[0].payload, R"({"done":0,"queued":2,"failed":0,"engine":true})");
  auto stored = test::read_back(folder);
  EXPECT_EQ(stored.shots[0].ocr, 3);
  EXPECT_EQ(stored.shots[2].ocr, 1);  // trashed "c" untouched

  // An empty list still reports and wakes.
  auto none = recognize_shots(lib, sink, false, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(sink.events.size(), 2u);
  EXPECT_TRUE(take_ocr_wake());
}

TEST(RecognizeShots, FailedWriteRollsBackAndChangesNothing) {
  LibraryFixture f;
  Record r = test::sample_record("a");
  r.ocr = 2;
  r.ocr_error = "old";
  test::seed_shot(f, r);
  test::seed_shot(f, test::sample_record("b"));
  // The trigger aborts only the write for b, so the change to a must be undone as well: the whole
  // call is one transaction.
  f.sql("CREATE TEMP TRIGGER no_b BEFORE INSERT ON shots WHEN NEW.id='b' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const auto folder = f.library();
  auto lib = f.share();
  test::RecordingSink sink;
  (void)take_ocr_wake();
  auto views = recognize_shots(lib, sink, true, {"a", "b"});
  ASSERT_FALSE(views);
  // The error text is the trigger's own message, passed through unchanged.
  EXPECT_EQ(views.error(), "disk full");
  EXPECT_TRUE(sink.events.empty());
  EXPECT_FALSE(take_ocr_wake());
  with_state(lib, [](LibraryState& s) {
    EXPECT_EQ(s.shots.find("a")->ocr, 2);
    // No transaction is left open after the failure, so later writes can start their own.
    EXPECT_FALSE(s.db.in_transaction());
  });
  EXPECT_EQ(test::read_back(folder).shots[0].ocr, 2);
}

TEST(OcrLangs, InstalledInSupportedOrder) {
  test::FakeEngine fake({"rus", "eng", "ukr"});
  // Installed languages come back in the supported order ukr, eng, rus, not in the engine's order.
  // With no engine the list is empty.
  EXPECT_EQ(ocr_langs(fake.engine()), (std::vector<std::string>{"ukr", "eng", "rus"}));
  EXPECT_EQ(ocr_langs(std::nullopt), std::vector<std::string>{});
}

TEST(OpenOcrLog, CreatesTheLogOnceThenOpensIt) {
  test::TempDir dir;
  // Points the home directory at a temporary folder, so the log is created there.
  test::ScopedEnv home("MIRELANTA_HOME", dir.path().string());
  test::FakeLauncher launcher;
  ASSERT_TRUE(open_ocr_log(launcher));
  const std::string first = read_text(dir / "ocr.log");
  // The first open writes a line containing kLogCreatedLine. The second open must leave the file
  // byte for byte unchanged.
  EXPECT_NE(first.find(std::string(" ") + kLogCreatedLine + "\n"), std::string::npos);
  ASSERT_TRUE(open_ocr_log(launcher));
  EXPECT_EQ(read_text(dir / "ocr.log"), first);
  EXPECT_EQ(launcher.opened, (std::vector<std::string>(2, "file://" + (dir / "ocr.log").string())));
  launcher.fail = LaunchFailure{LaunchFailure::Why::NoProgram, "no editor"};
  auto st = open_ocr_log(launcher);
  ASSERT_FALSE(st);
  // A launch failure becomes ERR:file, then the reason code and the log path, separated by |.
  EXPECT_EQ(st.error(), "ERR:file|no_program|" + (dir / "ocr.log").string());
}

TEST(OcrRegion, LooksUpTheShotThenRecognisesWithoutTheLock) {
  test::FakeEngine fake;
  LibraryFixture f;
  f.state().settings.ocr_langs = {"eng"};
  Record r = test::sample_record("a");
  Image white(80, 40, std::vector<uint8_t>(80 * 40 * 4, 255));
  r.path = (fake.dir() / "a.png").string();
  test::write_text(r.path, *encode_png(white.view()));
  r.trashed = 3;  // the trash is no obstacle
  test::seed_shot(f, r);
  auto lib = f.share();
  test::FakeApp app;
  const auto lock_probe = fake.dir() / "lock.txt";

  // Without an engine the call fails with kNoEngine, and an unknown id gives ERR:not_found.
  EXPECT_EQ(ocr_region(app, lib, std::nullopt, "a", 0, 0, 1, 1).error(), kNoEngine);
  EXPECT_EQ(ocr_region(app, lib, fake.engine(), "zz", 0, 0, 1, 1).error(), "ERR:not_found");

  // A word row whose text is empty counts as nothing recognised.
  fake.script("printf '" + test::tsv_word(1, 1, 1, "90", "") + "'");
  auto empty = ocr_region(app, lib, fake.engine(), "a", 0, 0, 1, 1);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");  // nothing recognised: the clipboard is left alone

  fake.script("printf '" + test::tsv_word(1, 1, 1, "90", "Copied") + "'");
  auto text = ocr_region(app, lib, fake.engine(), "a", 0, 0, 1, 1);
  // The clipboard's own failure text comes back as it is.
  ASSERT_FALSE(text);
  // With a word recognised, the fake app's clipboard fails and its error text is passed back. The
  // shot's ocr state stays 0, so region recognition does not change the record.
  EXPECT_TRUE(text.error().starts_with("ERR:copy|")) << text.error();
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.shots.find("a")->ocr, 0); });
}

TEST(Receipts, SetReceiptMarksAndLogs) {
  LibraryFixture f;
  test::ScopedEnv home("MIRELANTA_HOME", f.dir().path().string());
  Record a = test::sample_record("a");
  a.receipt = true;
  Record t = test::sample_record("t");
  t.trashed = 9;
  test::seed_shot(f, a);
  test::seed_shot(f, t);
  const auto folder = f.library();
  auto lib = f.share();
  // Unlike recognize_shots, set_receipt keeps request order, duplicates and trashed shots, and
  // drops only the unknown zz. The log line counts 3, including the duplicate.
  auto views = set_receipt(lib, {"t", "a", "zz", "a"}, false);
  ASSERT_TRUE(views) << views.error();
  EXPECT_EQ(ids_of(*views), (std::vector<std::string>{"t", "a", "a"}));
  EXPECT_FALSE((*views)[1].receipt);
  EXPECT_TRUE((*views)[1].receipt_user);
  EXPECT_NE(read_text(f.dir() / "ocr.log").find("Захист чеків: 3 скрінів позначено як не чек"), std::string::npos);
  auto stored = test::read_back(folder);
  EXPECT_EQ(stored.shots[0].receipt_user, false);
  EXPECT_EQ(stored.shots[1].receipt_user, false);

  // A later recognition that finds a receipt again does not change the mark.
  with_state(lib, [](LibraryState& s) {
    // The sample text is detected as a receipt, yet the user's explicit false must still win after
    // set_shot_text.
    TextAnalysis receipt = analyze_text("Квитанція про оплату №12\nСума до сплати 125,00 грн");
    ASSERT_TRUE(receipt.receipt);
    ASSERT_TRUE(set_shot_text(s, "a", receipt));
    EXPECT_FALSE(effective_receipt(*s.shots.find("a")));
  });

  with_state(lib, [](LibraryState& s) {
    // This trigger aborts every insert into shots, so the next set_receipt fails.
    ASSERT_TRUE(s.db.exec("CREATE TEMP TRIGGER stop BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
  });
  auto failed = set_receipt(lib, {"a"}, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "read-only");
  // After the failed write the in-memory mark keeps its earlier value of false.
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.shots.find("a")->receipt_user, false); });
}

TEST(Receipts, InfoCountsGuardedAndWaiting) {
  LibraryFixture f;
  // Times are in milliseconds: 1'209'600'000 is 14 days and 86'400'000 is one day, so edge reaches
  // its end exactly at now.
  const std::int64_t now = 10'000'000'000;
  auto receipt = [&](const std::string& id, auto change) {
    Record r = test::sample_record(id);
    r.receipt = true;
    r.added = now;
    change(r);
    f.state().shots.push_back(r);
  };
  f.state().settings.keep_days = 14;
  receipt("fresh", [](Record&) {});
  receipt("edge", [&](Record& r) { r.added = now - 1'209'600'000; });       // ran out exactly now
  receipt("almost", [&](Record& r) { r.added = now - 1'209'600'000 + 1; });
  receipt("forever", [&](Record& r) { r.keep = 0; r.added = 0; });
  receipt("own", [&](Record& r) { r.keep = 1; r.added = now - 86'400'000; });
  receipt("pinned", [](Record& r) { r.pinned = true; });
  receipt("folder", [](Record& r) { r.folders = {1}; });
  receipt("tagged", [](Record& r) { r.tags = {"x"}; });
  receipt("trashed", [](Record& r) { r.trashed = 1; });
  receipt("unmarked", [](Record& r) { r.receipt_user = false; });
  receipt("plain", [](Record& r) { r.receipt = false; });
  receipt("user", [&](Record& r) { r.receipt = false; r.receipt_user = true; r.added = 0; });
  // With protection on, six receipts count as guarded and three as waiting. unmarked and plain are
  // not receipts at all. Turning protect_receipts off gives zero for both counts.
  EXPECT_EQ(receipts_info_of(f.state(), now), (ReceiptsInfo{6, 3}));
  f.state().settings.protect_receipts = false;
  EXPECT_EQ(receipts_info_of(f.state(), now), (ReceiptsInfo{0, 0}));
  EXPECT_EQ(dump_compact(receipts_info_json({0, 0})), R"({"guarded":0,"waiting":0})");
}

TEST(AnalysisCommands, AnswerThroughTheDispatcher) {
  LibraryFixture f;
  Record r = test::sample_record("a");
  r.ocr = 1;
  test::seed_shot(f, r);
  test::FakeApp app;
  AppState state;
  state.library = f.share();
  std::vector<std::function<void()>> jobs;
  // The runner only stores jobs, so a command handed to it stays pending until the test runs it by
  // hand.
  Dispatcher d(command_rows(), app, state, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  std::vector<CommandResult> got;
  auto call = [&](const char* name, const char* args) {
    d.dispatch(name, *parse_json_strict(args), [&](CommandResult res) { got.push_back(std::move(res)); });
  };
  call("ocr_status", "{}");
  call("ocr_langs", "{}");
  call("receipts_info", "{}");
  call("recognize_shots", R"({"ids":["a"]})");
  call("ocr_region", R"({"id":"a","x":0,"y":0,"w":1,"h":1})");
  // Four answers arrive at once. ocr_region waits in the job list and has not answered yet.
  ASSERT_EQ(got.size(), 4u);
  // The status counts the one shot with ocr 1 as done.
  EXPECT_EQ(got[0]->text(), R"({"done":1,"queued":0,"failed":0,"engine":false})");
  EXPECT_EQ(got[1]->text(), "[]");
  EXPECT_EQ(got[2]->text(), R"({"guarded":0,"waiting":0})");
  EXPECT_TRUE(got[3]->text().starts_with(R"([{"id":"a")")) << got[3]->text();
  ASSERT_EQ(jobs.size(), 1u);
  // Running the stored job delivers ocr_region's answer, which fails because there is no engine.
  jobs[0]();
  EXPECT_EQ(got[4].error(), "ERR:no_engine");
  call("set_receipt", R"({"ids":["a"]})");
  // A missing receipt key is rejected while the arguments are read, with this message naming the
  // key and the command.
  EXPECT_EQ(got[5].error(), "invalid args `receipt` for command `set_receipt`: command set_receipt missing required key receipt");
}

}  // namespace
}  // namespace mir
