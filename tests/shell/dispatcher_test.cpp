/*
 * Tests the command dispatcher, which turns a named call with JSON arguments into a typed handler
 * call and exactly one answer. ToyTable builds a small table of main-thread and pool rows and
 * records what each handler ran; it keeps pool jobs in a vector so the test decides when they run.
 * RealTable uses the registered command_rows over a real library fixture and runs pool jobs
 * inline. Answers collects every reply so tests can count the replies and read errors by index.
 * Across the tests, keys are read in declared order, the first bad one is reported, and a handler
 * never runs on bad input.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "library/paths.h"
#include "library/settings.h"
#include "shell/commands.h"
#include "shell/main_window.h"
#include "support/desktop_fakes.h"
#include "support/fake_app.h"
#include "support/file_size_limit.h"
#include "support/library_fixture.h"
#include "util/worker_pool.h"

namespace mir::test {
namespace {

// Collects the replies of one or more dispatches in arrival order. error(i) returns a marker for a
// success, so comparing a success with an error text fails readably.
struct Answers {
  std::vector<CommandResult> got;
  Reply reply() {
    // The reply captures this, so the Answers object must outlive any pool job that may still call
    // it.
    return [this](CommandResult r) { got.push_back(std::move(r)); };
  }
  std::string error(std::size_t i = 0) const { return got.at(i).ok() ? "<ok>" : got.at(i).error(); }
};

// Dereferences the parse result without a check, so every literal passed here must be valid JSON.
OrderedJson obj(const char* text) { return *parse_json_strict(text); }

// A small table of its own, shaped like the page's commands.
struct ToyTable {
  FakeApp app;
  AppState state;
  std::vector<std::string> ran;
  std::vector<std::function<void()>> queued;  // async jobs, run by the test
  // dispatcher is declared after app, state, ran and queued because members are built in
  // declaration order and its initializer uses all of them. The scheduler only stores jobs, so
  // pool commands answer when the test runs the queue.
  Dispatcher dispatcher{rows(), app, state, [this](std::function<void()> job) { queued.push_back(std::move(job)); }};

  std::vector<CommandRow> rows() {
    return {
        command<std::vector<std::string>, bool>(
            "set_pinned", Thread::Main, {"ids", "pinned"},
            [this](CommandContext&, std::vector<std::string> ids, bool pinned) {
              // Records the argument count and the flag, so tests can see the values the handler
              // actually received.
              ran.push_back("set_pinned " + std::to_string(ids.size()) + (pinned ? " on" : " off"));
              return answer(Result<std::size_t>(ids.size()));
            }),
        command<std::optional<std::string>>("apply_rules", Thread::Main, {"id"},
                                            [this](CommandContext&, std::optional<std::string> id) {
                                              ran.push_back("apply_rules " + id.value_or("<all>"));
                                              return answer(Result<std::size_t>(0));
                                            }),
        command<std::string, double, double, double, double>(
            "ocr_region", Thread::Pool, {"id", "x", "y", "w", "h"},
            [this](CommandContext&, std::string id, double x, double, double, double) {
              // Only x is recorded, and std::to_string prints six decimals, so 0.25 appears as
              // 0.250000.
              ran.push_back("ocr_region " + id + " " + std::to_string(x));
              return answer(Result<std::string>("text"));
            }),
        command("throws", Thread::Main, {},
                [](CommandContext&) -> CommandResult { throw std::runtime_error("boom"); }),
        command<std::int64_t>("delete_folder", Thread::Main, {"id"},
                              [](CommandContext&, std::int64_t id) { return answer(Result<std::int64_t>(id)); }),
    };
  }
};

TEST(Dispatcher, UnknownNamesAreNotFoundAndNothingRuns) {
  ToyTable t;
  // Lookup is by exact name. A changed case, a trailing space, an empty name and an unknown
  // 17-character name all get the same not-found text.
  for (const char* name : {"Set_pinned", "set_pinned ", "seventeen_chars__", "", "SET_PINNED"}) {
    Answers a;
    t.dispatcher.dispatch(name, obj(R"({"ids":[],"pinned":true})"), a.reply());
    ASSERT_EQ(a.got.size(), 1u) << name;
    EXPECT_EQ(a.error(), std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(t.ran.empty());
}

// Keys are read in the row's key order (ids, then pinned), and reading stops at the first failure.
// A null arguments value behaves like an object with no keys, so ids is reported missing.
TEST(Dispatcher, ArgumentErrorsNameTheFirstUnreadableKey) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"ids":["a"]})",
       "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key pinned"},
      {R"({"ids":"a","pinned":true})",
       "invalid args `ids` for command `set_pinned`: expected a sequence, found string"},
      // Both are wrong: the first in reading order is reported.
      {R"({"ids":5,"pinned":"yes"})",
       "invalid args `ids` for command `set_pinned`: expected a sequence, found number"},
      {R"({"ids":["a",1],"pinned":true})",
       "invalid args `ids` for command `set_pinned`: expected a string, found number"},
      {R"({"ids":["a"],"pinned":null})",
       "invalid args `pinned` for command `set_pinned`: expected a boolean, found null"},
      {"{}", "invalid args `ids` for command `set_pinned`: command set_pinned missing required key ids"},
      {"null", "invalid args `ids` for command `set_pinned`: command set_pinned missing required key ids"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case keeps ran limited to that case.
    ToyTable t;
    Answers a;
    t.dispatcher.dispatch("set_pinned", obj(c.args), a.reply());
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.error(), c.error) << c.args;
    EXPECT_TRUE(t.ran.empty()) << c.args;
  }
}

TEST(Dispatcher, IntegersAreCheckedAsTheyAreWritten) {
  ToyTable t;
  Answers a;
  // An integer argument must be written as an integer, so 1.5 and the string "7" are both refused.
  t.dispatcher.dispatch("delete_folder", obj(R"({"id":1.5})"), a.reply());
  t.dispatcher.dispatch("delete_folder", obj(R"({"id":"7"})"), a.reply());
  // -9007199254740993 is one beyond -2^53, past the range where a double holds every integer.
  // Getting the exact value back shows it was read as a 64-bit integer.
  t.dispatcher.dispatch("delete_folder", obj(R"({"id":-9007199254740993})"), a.reply());
  EXPECT_EQ(a.error(0), "invalid args `id` for command `delete_folder`: expected i64, found number");
  EXPECT_EQ(a.error(1), "invalid args `id` for command `delete_folder`: expected i64, found string");
  ASSERT_TRUE(a.got[2].ok());
  EXPECT_EQ(a.got[2]->json, -9007199254740993LL);
}

TEST(Dispatcher, ExtraKeysAreIgnoredAndResultsAreJson) {
  ToyTable t;
  Answers a;
  // The unknown key other is skipped. The size_t result 2 is serialized as the JSON text 2.
  t.dispatcher.dispatch("set_pinned", obj(R"({"ids":["a","b"],"pinned":false,"other":1})"), a.reply());
  ASSERT_EQ(a.got.size(), 1u);
  ASSERT_TRUE(a.got[0].ok());
  EXPECT_EQ(a.got[0]->text(), "2");
  EXPECT_EQ(t.ran, std::vector<std::string>{"set_pinned 2 off"});
}

TEST(Dispatcher, OptionalArgumentsMayBeMissingOrNull) {
  ToyTable t;
  Answers a;
  // A missing key and an explicit null both give an empty optional, recorded as <all>. A present
  // value must still have the right type, so 3 is refused and only three runs are recorded.
  t.dispatcher.dispatch("apply_rules", obj("{}"), a.reply());
  t.dispatcher.dispatch("apply_rules", obj(R"({"id":null})"), a.reply());
  t.dispatcher.dispatch("apply_rules", obj(R"({"id":"0123456789abcdef"})"), a.reply());
  t.dispatcher.dispatch("apply_rules", obj(R"({"id":3})"), a.reply());
  EXPECT_EQ(t.ran, (std::vector<std::string>{"apply_rules <all>", "apply_rules <all>",
                                             "apply_rules 0123456789abcdef"}));
  EXPECT_EQ(a.error(3), "invalid args `id` for command `apply_rules`: expected a string, found number");
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirJobOnly) {
  ToyTable t;
  Answers a;
  t.dispatcher.dispatch("ocr_region", obj(R"({"id":"ab","x":0.25,"y":0,"w":1,"h":1})"), a.reply());
  // This call lacks h. For a pool command even argument reading happens inside the job, so this
  // error is answered only when the job runs.
  t.dispatcher.dispatch("ocr_region", obj(R"({"id":"ab","x":0.25,"y":0,"w":1})"), a.reply());
  EXPECT_TRUE(a.got.empty());  // nothing is answered before the jobs run
  ASSERT_EQ(t.queued.size(), 2u);
  // Runs the queued jobs off the test thread in queue order, so the answers arrive in dispatch
  // order.
  std::thread([&] { for (auto& job : t.queued) job(); }).join();
  ASSERT_EQ(a.got.size(), 2u);
  EXPECT_EQ(a.got[0]->text(), "\"text\"");
  EXPECT_EQ(a.error(1), "invalid args `h` for command `ocr_region`: command ocr_region missing required key h");
  EXPECT_EQ(t.ran, std::vector<std::string>{"ocr_region ab 0.250000"});
}

TEST(Dispatcher, AsyncCommandsRunOnTheWorkerPool) {
  FakeApp app;
  AppState state;
  WorkerPool pool(2);
  std::promise<std::thread::id> ran_on;
  std::vector<CommandRow> rows;
  // The handler records its thread id. A Status result carries no value, so it is answered as
  // null.
  rows.push_back(command("similar_stacks", Thread::Pool, {}, [&](CommandContext&) {
    ran_on.set_value(std::this_thread::get_id());
    return answer(Status());
  }));
  // The scheduler hands each job to the pool, so the handler runs on one of the pool's two
  // threads, not the test thread.
  Dispatcher d(std::move(rows), app, state, [&](std::function<void()> job) { pool.submit(std::move(job)); });
  std::promise<std::string> answered;
  d.dispatch("similar_stacks", obj("{}"), [&](CommandResult r) { answered.set_value(r->text()); });
  EXPECT_EQ(answered.get_future().get(), "null");
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(Dispatcher, AFailingHandlerAnswersItsErrorAndTheNextCallIsServed) {
  ToyTable t;
  Answers a;
  // The exception is caught and answered as "command <name> failed: <what>", and the dispatcher
  // keeps serving later calls.
  t.dispatcher.dispatch("throws", obj("{}"), a.reply());
  t.dispatcher.dispatch("set_pinned", obj(R"({"ids":[],"pinned":true})"), a.reply());
  ASSERT_EQ(a.got.size(), 2u);
  EXPECT_EQ(a.error(0), "command throws failed: boom");
  EXPECT_TRUE(a.got[1].ok());
}

TEST(Dispatcher, HeldCallsWaitAndRunInTheirOrderOnRelease) {
  ToyTable t;
  Answers a;
  // While held, every dispatch is queued without being looked up, checked or answered. This
  // includes calls with an unknown name or bad arguments.
  t.dispatcher.hold();
  t.dispatcher.dispatch("apply_rules", obj(R"({"id":"first"})"), a.reply());
  t.dispatcher.dispatch("no_such_command", obj("{}"), a.reply());
  t.dispatcher.dispatch("set_pinned", obj(R"({"ids":["a"]})"), a.reply());
  t.dispatcher.dispatch("apply_rules", obj(R"({"id":"last"})"), a.reply());
  EXPECT_TRUE(a.got.empty());  // nothing runs or is answered while held
  EXPECT_TRUE(t.ran.empty());
  // release replays the queue synchronously in arrival order, so all four answers exist as soon as
  // it returns. Each answer is what the call would have got if it had not been held.
  t.dispatcher.release();
  ASSERT_EQ(a.got.size(), 4u);
  EXPECT_EQ(t.ran, (std::vector<std::string>{"apply_rules first", "apply_rules last"}));
  EXPECT_EQ(a.error(1), "Command no_such_command not found");
  EXPECT_EQ(a.error(2),
            "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key pinned");
  // Released, calls are served at once again.
  t.dispatcher.dispatch("apply_rules", obj("{}"), a.reply());
  // The count rises during dispatch itself, so nothing is queued any more.
  EXPECT_EQ(a.got.size(), 5u);
}

TEST(Dispatcher, TableTextListsEveryRowInOrder) {
  ToyTable t;
  // Each row prints as its name, then main or async (for pool rows), then its keys joined by
  // commas, or - when it has none.
  EXPECT_EQ(command_table_text(t.dispatcher.rows()),
            "set_pinned main ids,pinned\n"
            "apply_rules main id\n"
            "ocr_region async id,x,y,w,h\n"
            "throws main -\n"
            "delete_folder main id\n");
}

TEST(CommandTable, NamesAreUniqueAndShapedLikeThePageCommands) {
  auto rows = command_rows();
  std::set<std::string> seen;
  for (const auto& r : rows) {
    EXPECT_TRUE(seen.insert(r.name).second) << r.name;
    // Registered names must be 7 to 19 characters long and never exactly 17.
    EXPECT_GE(r.name.size(), 7u) << r.name;
    EXPECT_LE(r.name.size(), 19u) << r.name;
    EXPECT_NE(r.name.size(), 17u) << r.name;
  }
  // The full text fixes the order, thread and keys of every registered row. Adding, renaming,
  // moving or re-threading a command changes this expectation.
  EXPECT_EQ(command_table_text(rows),
            "list_shots main -\n"
            "list_shot_table main first\n"
            "library_dir main -\n"
            "open_library_folder main -\n"
            "set_pinned main ids,pinned\n"
            "trash_shots main ids\n"
            "restore_shots main ids\n"
            "untrash_shots main ids,pinned\n"
            "restore_state main items\n"
            "keep_shots main ids\n"
            "rename_shot main id,title\n"
            "purge_shots main ids\n"
            "open_shot main id\n"
            "reveal_shot main id\n"
            "full_image main id\n"
            "get_text main id\n"
            "search_text main query\n"
            "open_text_folder main -\n"
            "open_text_file main id\n"
            "export_all_texts main -\n"
            "list_folders main -\n"
            "create_folder main name,color\n"
            "rename_folder main id,name\n"
            "set_folder_color main id,color\n"
            "delete_folder main id\n"
            "add_to_folder main ids,folder\n"
            "remove_from_folder main ids,folder\n"
            "list_tags main -\n"
            "add_tag main ids,tag\n"
            "remove_tag main ids,tag\n"
            "rename_tag main old,name\n"
            "delete_tag main tag\n"
            "get_settings main -\n"
            "list_backups main -\n"
            "backup_now main -\n"
            "restore_backup main name\n"
            "open_backup_folder main -\n"
            "list_rules main -\n"
            "save_rules main rules\n"
            "apply_rules main id\n"
            "set_tray_texts main texts\n"
            "hide_to_tray main remember\n"
            "quit_app main -\n"
            "system_notice main title,body,button,view\n"
            "set_settings main settings\n"
            "import_places main -\n"
            "import_preview async -\n"
            "folder_preview async path\n"
            "scan_existing main places\n"
            "copy_shot main id\n"
            "quick_paste async id,textOnly\n"
            "quick_paste_many async ids,textOnly\n"
            "quick_hide main -\n"
            "quick_target main -\n"
            "quick_status main -\n"
            "set_hotkey main hotkey\n"
            "pause_hotkey main paused\n"
            "recognize_shots main ids\n"
            "ocr_region async id,x,y,w,h\n"
            "open_ocr_log main -\n"
            "ocr_status main -\n"
            "ocr_langs main -\n"
            "set_receipt main ids,receipt\n"
            "receipts_info main -\n"
            "similar_stacks async -\n"
            "remove_copies main ids\n"
            "blur_region async id,areas\n"
            "blur_prepare async id\n"
            "blur_release main id\n"
            "report_preview main ui\n"
            "make_report async input\n"
            "report_mail main path,to,subject,body\n"
            "report_reveal main path\n");
}

// ---- the registered commands against a real library ------------------------

struct RealTable {
  LibraryFixture fx;
  FakeApp app;
  AppState state;
  Dispatcher dispatcher;
  // The scheduler runs each job at once on the calling thread, so even pool commands answer before
  // dispatch returns.
  RealTable() : dispatcher(command_rows(), app, state, [](std::function<void()> job) { job(); }) {
    // keep_days is set before share, and get_settings expects 30, so commands must read the shared
    // library state.
    fx.state().settings.keep_days = 30;
    state.library = fx.share();
    // The main window starts visible so that hiding commands have a visible effect to check.
    app.windows["main"].visible = true;
  }
  Answers call(const char* name, const char* args = "{}") {
    Answers a;
    dispatcher.dispatch(name, obj(args), a.reply());
    // With the inline scheduler, every call must have answered by the time dispatch returns.
    EXPECT_EQ(a.got.size(), 1u);
    return a;
  }
  void poison() {
    // The guard is destroyed while the exception unwinds. The tests then observe this as a
    // poisoned lock.
    try {
      auto guard = lock_library(state.library);
      throw std::runtime_error("fail while holding");
    } catch (const std::runtime_error&) {
    }
  }
  // The lock guard is a temporary that ends with the full expression, so callers may lock the
  // library again afterwards.
  std::filesystem::path settings_file() { return meta_path((*lock_library(state.library))->library, "settings.json"); }
};

TEST(Commands, GetSettingsAnswersTheSettingsInFieldOrder) {
  RealTable t;
  auto a = t.call("get_settings");
  ASSERT_TRUE(a.got[0].ok());
  // The expected text is built from the defaults plus the fixture's keep_days. A new settings
  // field therefore changes both sides alike.
  EXPECT_EQ(a.got[0]->text(), serialize_settings([] {
              Settings s = default_settings();
              s.keep_days = 30;
              return s;
            }()));
}

TEST(Commands, APoisonedLockIsAnsweredWithItsTextAndChangesNothing) {
  RealTable t;
  t.poison();
  EXPECT_EQ(t.call("get_settings").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(t.call("hide_to_tray", R"({"remember":true})").error(),
            "poisoned lock: another task failed inside");
  // The refused hide_to_tray with remember did not touch the window, so the lock is taken before
  // hiding.
  EXPECT_TRUE(t.app.windows["main"].visible);
  // Without remembering, no lock is needed: the window hides.
  EXPECT_TRUE(t.call("hide_to_tray", R"({"remember":false})").got[0].ok());
  EXPECT_FALSE(t.app.windows["main"].visible);
}

TEST(Commands, HideToTrayRemembersOnlyWhenAsked) {
  RealTable t;
  auto file = t.settings_file();
  auto a = t.call("hide_to_tray", R"({"remember":false})");
  EXPECT_EQ(a.got[0]->text(), "null");
  EXPECT_FALSE(t.app.windows["main"].visible);
  // Without remember, no settings file is written and the in-memory hint stays false.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE((*lock_library(t.state.library))->settings.tray_hint);

  t.app.windows["main"].visible = true;
  EXPECT_TRUE(t.call("hide_to_tray", R"({"remember":true})").got[0].ok());
  EXPECT_FALSE(t.app.windows["main"].visible);
  EXPECT_TRUE((*lock_library(t.state.library))->settings.tray_hint);
  auto saved = read_settings_text(read_text(file));
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->tray_hint);
  EXPECT_EQ(saved->keep_days, 30u);
  // The saved file keeps the other settings, such as keep_days 30.
  EXPECT_TRUE(t.app.sink.events.empty());  // no settings-changed
}

TEST(Commands, HideToTrayWhoseSaveFailsKeepsTheWindowAndTheHintInMemory) {
  RealTable t;
  // lift is called right after the command, so later file writes in the test are not limited.
  test::FileSizeLimit full(8);  // the new file cannot be written
  auto a = t.call("hide_to_tray", R"({"remember":true})");
  full.lift();
  ASSERT_FALSE(a.got[0].ok());
  EXPECT_FALSE(a.error().empty());
  // The failed save is answered as an error and the window stays shown, yet the hint is already
  // set in memory.
  EXPECT_TRUE(t.app.windows["main"].visible);
  EXPECT_TRUE((*lock_library(t.state.library))->settings.tray_hint);
  // The next close hides at once.
  FakeTrayIcon tray(std::make_shared<FakeTrayView>());
  // on_main_close_request reads the hint from the shared library state rather than from the file,
  // so the failed save does not stop the hiding close.
  t.app.on_close_request("main", [&] { on_main_close_request(t.app, t.state.library, &tray); });
  t.app.request_close("main");
  EXPECT_FALSE(t.app.windows["main"].visible);
}

TEST(Commands, QuitAppAnswersFirstThenExitsWithZero) {
  RealTable t;
  // The answer comes first and the exit is posted. run_posted then raises ExitCalled from the fake
  // instead of ending the process.
  auto a = t.call("quit_app");
  EXPECT_EQ(a.got[0]->text(), "null");
  try {
    t.app.run_posted();
    FAIL() << "no exit";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
}

}  // namespace
}  // namespace mir::test

namespace mir::test {
namespace {

// The library commands through the real table: argument reading, the answer
// shapes the page relies on, and the raw JSON path of the shot list.
TEST(Commands, LibraryCommandsAnswerThroughTheTable) {
  RealTable t;
  // An empty library lists as []. Renaming an unknown id answers null, and an empty id list pins
  // nothing, so set_pinned answers 0.
  EXPECT_EQ(t.call("list_shots").got[0]->text(), "[]");
  EXPECT_EQ(t.call("rename_shot", R"({"id":"ffffffffffffffff","title":"x"})").got[0]->text(), "null");
  EXPECT_EQ(t.call("set_pinned", R"({"ids":[],"pinned":true})").got[0]->text(), "0");
  // The spaces around the folder name are trimmed in the stored result.
  auto folder = t.call("create_folder", R"({"name":"  Робота ","color":"#3c78d8"})");
  ASSERT_TRUE(folder.got[0].ok()) << folder.got[0].error();
  EXPECT_EQ(folder.got[0]->json["name"], "Робота");
  EXPECT_EQ(t.call("list_folders").got[0]->json.size(), 1u);
  EXPECT_EQ(t.call("search_text", R"({"query":"..."})").got[0]->text(), "[]");
  EXPECT_EQ(t.call("get_text", R"({"id":"x"})").got[0]->text(), "null");
  // Some failures answer with an ERR: code text, others with a plain message, as purge_shots does
  // below.
  EXPECT_EQ(t.call("open_shot", R"({"id":"x"})").error(), "ERR:not_found");
  EXPECT_EQ(t.call("open_text_file", R"({"id":"x"})").error(), "ERR:no_txt");
  EXPECT_EQ(t.call("list_rules").got[0]->text(), R"({"rules":[]})");
  // Inside a structured argument, a missing field is reported under the outer key items.
  EXPECT_EQ(t.call("restore_state", R"({"items":[{"id":"x","added":1}]})").error(),
            "invalid args `items` for command `restore_state`: missing field `pinned`");
  EXPECT_EQ(t.call("purge_shots", R"({"ids":[]})").error(), "no trash");
}

}  // namespace
}  // namespace mir::test
