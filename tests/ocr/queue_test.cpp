/*
 * Tests the background OCR queue. select_batch picks up to four queued shots outside the trash,
 * newest first. run_ocr_cycle recognises them through the injected OcrQueueDeps, stores each
 * result and emits shot-updated and ocr-progress events; with nothing queued it idles in 250 ms
 * steps that the wake flag can cut short. Harness supplies a recogniser, a wake check and a sleep
 * that only record their calls, so cycles run with no real engine and no real waiting. Further
 * cases cover failed recognitions, a failed store, the per-cycle language list, ending on a
 * poisoned lock and the status counts.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "library/recognition_wake.h"
#include "library/texts.h"
#include "ocr/queue.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {

using test::LibraryFixture;
using test::RecordingSink;
using test::with_state;

Record queued(const std::string& id, std::int64_t ts) {
  Record r = test::sample_record(id);
  // ocr 3 marks a queued shot; the status test shows 1 as done and 2 as failed.
  r.ocr = 3;
  r.ts = ts;
  return r;
}

TextAnalysis analysis_of(const std::string& text) { return analyze_text(text); }

// An injected recogniser that records its calls; an injected idle that
// counts its steps instead of sleeping.
struct Harness {
  RecordingSink sink;
  std::mutex m;
  std::vector<std::string> recognised;
  std::vector<std::vector<std::string>> langs;
  int sleeps = 0;
  // Each wake check pops the front answer and returns false once the list is empty.
  std::vector<bool> wakes;  // answers of the wake flag, then false
  std::function<void(const std::string&)> during;  // runs inside a recognition

  // The recogniser records under the mutex because parallel cycles call it from several threads at
  // once. A path ending in bad.png returns an error string, and any other path returns analysed
  // text.
  OcrQueueDeps deps(std::size_t parallel = 1, bool engine = true) {
    return OcrQueueDeps{sink,
                        engine,
                        [this](const std::string& path, const std::vector<std::string>& l) -> Recognition {
                          {
                            std::lock_guard g(m);
                            recognised.push_back(path);
                            langs.push_back(l);
                          }
                          if (during) during(path);
                          if (path.ends_with("bad.png")) return std::string("engine broke");
                          return analysis_of("Текст знімка " + path);
                        },
                        [this] {
                          if (wakes.empty()) return false;
                          bool w = wakes.front();
                          wakes.erase(wakes.begin());
                          return w;
                        },
                        [this](std::chrono::milliseconds d) {
                          // Every idle step must ask for 250 ms.
                          EXPECT_EQ(d, std::chrono::milliseconds(250));
                          ++sleeps;
                        },
                        parallel};
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : sink.events) out.push_back(e.name);
    return out;
  }
};

std::vector<std::string> ids_of(const std::vector<BatchItem>& batch) {
  std::vector<std::string> out;
  for (const auto& b : batch) out.push_back(b.id);
  return out;
}

TEST(OcrQueue, BatchesOfFourNewestFirstInLibraryOrderOnTies) {
  LibraryFixture f;
  for (auto [id, ts] : std::vector<std::pair<std::string, std::int64_t>>{
           {"a", 10}, {"b", 30}, {"c", 20}, {"d", 30}, {"e", 5}, {"f", 40}}) {
    test::seed_shot(f, queued(id, ts));
  }
  Record trashed = queued("t", 99);
  trashed.trashed = 1;
  test::seed_shot(f, trashed);
  Record done = queued("n", 98);
  done.ocr = 1;
  test::seed_shot(f, done);
  // b and d share ts 30 and keep their seeding order. t is trashed and n is already done, so both
  // are skipped, and the batch stops at four.
  EXPECT_EQ(ids_of(select_batch(f.state())), (std::vector<std::string>{"f", "b", "d", "c"}));

  auto lib = f.share();
  Harness h;
  auto deps = h.deps();
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  EXPECT_EQ(h.sleeps, 0);
  // The second cycle takes the remaining a and e without sleeping in between.
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);  // the remaining two, at once
  EXPECT_EQ(h.recognised.size(), 6u);
  EXPECT_EQ(h.recognised[4], "/pictures/a.png");
  EXPECT_EQ(h.recognised[5], "/pictures/e.png");
  // With nothing queued and every wake answer false, the cycle sleeps through all its idle steps
  // and reports Idled.
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Idled);
  EXPECT_EQ(h.sleeps, kOcrIdleSteps);  // 60 steps of 250 ms

  // Each stored result: shot-updated, then ocr-progress.
  ASSERT_EQ(h.sink.events.size(), 12u);
  // Six stored shots with two events each give the twelve events.
  EXPECT_EQ(h.sink.events[0].name, "shot-updated");
  EXPECT_EQ(h.sink.events[1].name, "ocr-progress");
  // done is 7 because n was already done; the trashed t is not counted.
  EXPECT_EQ(h.sink.events.back().payload, R"({"done":7,"queued":0,"failed":0,"engine":true})");
  with_state(lib, [](LibraryState& s) {
    EXPECT_EQ(s.shots.find("t")->ocr, 3);  // in the trash: stays queued
    EXPECT_EQ(s.shots.find("a")->ocr, 1);
    EXPECT_EQ(shot_text(s.db, "a"), "Текст знімка /pictures/a.png");
  });
}

TEST(OcrQueue, ParallelRunsKeepTheStoringOrder) {
  LibraryFixture f;
  for (int i = 0; i < 4; ++i) test::seed_shot(f, queued(std::string(1, static_cast<char>('a' + i)), 100 - i));
  auto lib = f.share();
  Harness h;
  // The first (newest) shot is the slowest: later results wait for it.
  std::atomic<int> finished{0};
  // The newest shot a holds its recognition until the other three have finished, so its result is
  // the last to arrive.
  h.during = [&](const std::string& path) {
    if (path.ends_with("a.png")) {
      while (finished.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++finished;
    }
  };
  auto deps = h.deps(4);
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  std::vector<std::string> order;
  for (const auto& e : h.sink.events)
    if (e.name == "shot-updated") order.push_back(e.payload.substr(7, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(OcrQueue, FailuresMissingShotsAndNoEngine) {
  LibraryFixture f;
  Record bad = queued("bad", 3);
  bad.path = "/pictures/bad.png";
  test::seed_shot(f, bad);
  test::seed_shot(f, queued("gone", 2));
  test::seed_shot(f, queued("kept", 1));
  auto lib = f.share();
  Harness h;
  // The shot "gone" leaves the library while it is recognised.
  h.during = [&](const std::string& path) {
    if (path.ends_with("gone.png"))
      with_state(lib, [](LibraryState& s) { s.shots.erase_ids({"gone"}); });
  };
  auto deps = h.deps();
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  // bad stores a failure, which emits shot-updated and progress. gone was erased during its
  // recognition, so only progress is emitted for it. kept emits both.
  EXPECT_EQ(h.event_names(), (std::vector<std::string>{"shot-updated", "ocr-progress", "ocr-progress", "shot-updated",
                                                         "ocr-progress"}));
  with_state(lib, [](LibraryState& s) {
    EXPECT_EQ(s.shots.find("bad")->ocr, 2);
    EXPECT_EQ(s.shots.find("bad")->ocr_error, "engine broke");
  });

  // Without an engine every queued shot fails with the one text.
  LibraryFixture g;
  test::seed_shot(g, queued("x", 1));
  auto lib2 = g.share();
  RecordingSink sink;
  // With no engine, every queued shot fails with kNoEngineText and the progress payload reports
  // engine false.
  OcrQueueDeps none = ocr_queue_deps(sink, std::nullopt);
  EXPECT_EQ(run_ocr_cycle(lib2, none), OcrCycle::Worked);
  with_state(lib2, [](LibraryState& s) { EXPECT_EQ(s.shots.find("x")->ocr_error, kNoEngineText); });
  EXPECT_EQ(sink.events.back().payload, R"({"done":0,"queued":0,"failed":1,"engine":false})");
}

TEST(OcrQueue, FailedStoreKeepsTheShotQueuedForALaterCycle) {
  LibraryFixture f;
  test::seed_shot(f, queued("a", 1));
  // The temporary trigger aborts every insert into texts, which makes storing the result fail.
  f.sql("CREATE TEMP TRIGGER no_texts BEFORE INSERT ON texts BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  auto lib = f.share();
  Harness h;
  auto deps = h.deps();
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  // A failed store emits only progress, leaves the shot at ocr 3 and leaves no transaction open.
  EXPECT_EQ(h.event_names(), std::vector<std::string>{"ocr-progress"});
  with_state(lib, [](LibraryState& s) {
    EXPECT_EQ(s.shots.find("a")->ocr, 3);
    EXPECT_FALSE(s.db.in_transaction());
    EXPECT_TRUE(s.db.exec("DROP TRIGGER no_texts").ok());
  });
  // Once the trigger is dropped, the next cycle stores the same shot as done.
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  with_state(lib, [](LibraryState& s) { EXPECT_EQ(s.shots.find("a")->ocr, 1); });
}

TEST(OcrQueue, LanguagesOfTheCycleAndTheWakeFlag) {
  LibraryFixture f;
  f.state().settings.ocr_langs = {"deu", "eng"};
  test::seed_shot(f, queued("a", 2));
  test::seed_shot(f, queued("b", 1));
  auto lib = f.share();
  Harness h;
  h.during = [&](const std::string&) {
    with_state(lib, [](LibraryState& s) { s.settings.ocr_langs = {"ukr"}; });
  };
  auto deps = h.deps();
  ASSERT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Worked);
  // The languages are read once per cycle, so changing them during the first recognition does not
  // reach the second.
  EXPECT_EQ(h.langs, (std::vector<std::vector<std::string>>{{"deu", "eng"}, {"deu", "eng"}}));

  // The flag ends idling: taken before each sleep.
  h.wakes = {true};
  // A true answer before the first sleep ends idling with zero sleeps.
  EXPECT_EQ(run_ocr_cycle(lib, deps), OcrCycle::Idled);
  EXPECT_EQ(h.sleeps, 0);
  h.wakes = {false, false, true};
  ocr_idle(deps);
  // The answers false, false, true allow two sleeps before the flag ends idling.
  EXPECT_EQ(h.sleeps, 2);

  // The process-wide flag: set twice, taken once.
  (void)take_ocr_wake();
  set_ocr_wake();
  set_ocr_wake();
  // Setting the flag twice still yields only one take, so the flag does not count.
  EXPECT_TRUE(take_ocr_wake());
  EXPECT_FALSE(take_ocr_wake());
}

TEST(OcrQueue, EndsOnAPoisonedLock) {
  LibraryFixture f;
  auto lib = f.share();
  try {
    // The exception leaves the scope while the guard is held.
    auto guard = lock_library(lib);
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  Harness h;
  // After that, ocr_loop returns instead of looping and emits nothing.
  ocr_loop(lib, h.deps());  // returns
  EXPECT_TRUE(h.sink.events.empty());
}

TEST(OcrStatusOf, CountsOnlyShotsOutsideTheTrash) {
  LibraryFixture f;
  int n = 0;
  // Each ocr value is seeded twice, once in the trash. Only the untrashed copies count: two 1s,
  // three 3s and one 2 give {2, 3, 1}.
  for (int ocr : {0, 1, 1, 2, 3, 3, 3}) {
    Record r = queued("s" + std::to_string(n++), 1);
    r.ocr = ocr;
    test::seed_shot(f, r);
    Record t = queued("t" + std::to_string(n++), 1);
    t.ocr = ocr;
    t.trashed = 5;
    test::seed_shot(f, t);
  }
  EXPECT_EQ(ocr_status_of(f.state(), true), (OcrStatus{2, 3, 1, true}));
  // The JSON keys come out in the order done, queued, failed, engine.
  EXPECT_EQ(dump_compact(ocr_status_json(OcrStatus{2, 3, 1, false})), R"({"done":2,"queued":3,"failed":1,"engine":false})");
}

}  // namespace
}  // namespace mir
