/*
 * Tests set_settings, called both directly and through the set_settings command of the dispatcher,
 * on a library shared from a LibraryFixture with a fake autostart and a fake tray. Each incoming
 * key is checked by its own rule: a refused value keeps the stored one, and some keys are never
 * taken from the page. A successful call saves the settings file and sends settings-changed and
 * then library-changed. It also trashes shots that the new keep time has expired and sets the
 * tray's pause mark from capture. A failed autostart or a failed save stops before the later
 * steps, and a poisoned library lock is reported as an error.
 */
#include "shell/settings_apply.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/time.h"
#include "library/paths.h"
#include "shell/commands.h"
#include "shell/tray.h"
#include "support/desktop_fakes.h"
#include "support/file_size_limit.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

struct SetSettings : ::testing::Test {
  LibraryFixture fx;
  std::filesystem::path library = fx.library();  // the fixture's own is moved away by share()
  FakeApp app;
  AppState state;
  FakeAutostart autostart;
  FakeTray tray;
  // The runner calls each job at once on the calling thread, so call() finds the result as soon as
  // dispatch returns.
  Dispatcher dispatcher{command_rows(), app, state, [](std::function<void()> job) { job(); }};

  void SetUp() override {
    state.autostart = &autostart;
    state.tray = &tray;
  }
  void share() {
    state.library = fx.share();
    // The tray is built only after sharing, so tray.view exists for the pause-mark checks.
    build_tray(app, state);
  }
  // Locks the library and copies the settings out; the guard is released at the end of the
  // statement.
  Settings current() { return (*lock_library(state.library))->settings; }
  fs::path settings_file() { return library / ".mirelanta" / "settings.json"; }
  // The record is sent wrapped in a settings key, as the command reads it.
  CommandResult call(const OrderedJson& settings) {
    std::vector<CommandResult> got;
    dispatcher.dispatch("set_settings", OrderedJson{{"settings", settings}},
                        [&](CommandResult r) { got.push_back(std::move(r)); });
    EXPECT_EQ(got.size(), 1u);
    return std::move(got.at(0));
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : app.sink.events) names.push_back(e.name);
    return names;
  }
};

TEST_F(SetSettings, TakesEachKeyByItsOwnRule) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> send;     // the page's change to the current record
    std::function<void(Settings&)> expect;   // the change the core keeps
  } cases[] = {
      {"keep_days 0 is taken", [](Settings& s) { s.keep_days = 0; }, [](Settings& s) { s.keep_days = 0; }},
      {"flags are taken",
       [](Settings& s) { s.capture = s.export_txt = s.expiry_notify = s.stack_similar = s.auto_ocr = false; },
       [](Settings& s) { s.capture = s.export_txt = s.expiry_notify = s.stack_similar = s.auto_ocr = false; }},
      {"theme light", [](Settings& s) { s.theme = "light"; }, [](Settings& s) { s.theme = "light"; }},
      {"theme Dark", [](Settings& s) { s.theme = "Dark"; }, [](Settings&) {}},
      {"theme blue", [](Settings& s) { s.theme = "blue"; }, [](Settings&) {}},
      {"ui_lang de", [](Settings& s) { s.ui_lang = "de"; }, [](Settings& s) { s.ui_lang = "de"; }},
      {"ui_lang pl", [](Settings& s) { s.ui_lang = "pl"; }, [](Settings&) {}},
      {"cleanup_day 7", [](Settings& s) { s.cleanup_day = 7; }, [](Settings& s) { s.cleanup_day = 7; }},
      {"cleanup_day 0", [](Settings& s) { s.cleanup_day = 0; }, [](Settings& s) { s.cleanup_day = 0; }},
      {"cleanup_day 8", [](Settings& s) { s.cleanup_day = 8; }, [](Settings&) {}},
      {"first_run_done set", [](Settings& s) { s.first_run_done = true; },
       [](Settings& s) { s.first_run_done = true; }},
      {"export_dir blanks", [](Settings& s) { s.export_dir = " \t "; }, [](Settings&) {}},
      {"export_dir with blanks around", [](Settings& s) { s.export_dir = " /srv/texts "; },
       [](Settings& s) { s.export_dir = " /srv/texts "; }},
      {"ocr_langs filtered", [](Settings& s) { s.ocr_langs = {"eng", "xyz", "eng"}; },
       [](Settings& s) { s.ocr_langs = {"eng", "eng"}; }},
      {"ocr_langs none left", [](Settings& s) { s.ocr_langs = {"xyz"}; }, [](Settings&) {}},
      {"keys with writers of their own are ignored",
       [](Settings& s) {
         // Booleans, counters and the hotkey string are all covered, and none of them may change
         // here.
         s.imported_once = s.tray_hint = true;
         s.langs_rev = s.ui_lang_rev = 9;
         s.expiry_notice = s.cleanup_notice = 5;
         s.quick_hotkey = "Ctrl+Alt+Q";
       },
       [](Settings&) {}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh library, so a change accepted in one case cannot become the starting
    // record of the next.
    LibraryFixture f;
    AppState st;
    st.autostart = &autostart;
    st.library = f.share();
    Settings before = (*lock_library(st.library))->settings;
    // Both the record sent and the expected one start from the stored settings, so each case
    // states only its difference.
    Settings sent = before, want = before;
    c.send(sent);
    c.expect(want);
    ASSERT_TRUE(set_settings(app, st, sent).ok()) << c.what;
    EXPECT_EQ((*lock_library(st.library))->settings, want) << c.what;
  }
  // No case changes autostart, and no call reaches the fake autostart.
  EXPECT_TRUE(autostart.applied.empty());
}

TEST_F(SetSettings, FirstRunDoneIsNeverCleared) {
  fx.state().settings.first_run_done = true;
  share();
  Settings sent = current();
  sent.first_run_done = false;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  // first_run_done can be set but not cleared: the false that was sent is ignored.
  EXPECT_TRUE(current().first_run_done);
}

TEST_F(SetSettings, TheSameRecordStillSavesExpiresAndTellsEveryWindow) {
  share();
  // The unchanged current record is sent back, yet the file is still written and both events are
  // sent; the command answers with JSON null.
  auto r = call(settings_json(current()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text(), "null");
  EXPECT_TRUE(autostart.applied.empty());
  EXPECT_EQ(read_text(settings_file()), settings_file_text(current()));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"settings-changed", "library-changed"}));
  // settings-changed carries the serialized settings, and library-changed carries null.
  EXPECT_EQ(app.sink.events[0].payload, serialize_settings(current()));
  EXPECT_EQ(app.sink.events[1].payload, "null");
}

TEST_F(SetSettings, ALowerKeepTimeTrashesExpiredShotsBeforeAnswering) {
  Record old = shot_with_file(fx, "00000000000000aa");
  // The shot was added ten days ago, beyond the new keep time of 7 days, so it must be trashed by
  // the time set_settings returns.
  old.added = now_ms() - 10 * kDayMs;
  seed_shot(fx, old);
  share();
  Settings sent = current();
  sent.keep_days = 7;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  EXPECT_TRUE(find_shot((*lock_library(state.library))->shots, old.id)->trashed);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"settings-changed", "library-changed"}));
}

TEST_F(SetSettings, SwitchingReceiptProtectionOffRenewsAndLogs) {
  Record receipt = shot_with_file(fx, "00000000000000bb");
  receipt.receipt = true;
  // A receipt thirty days old is kept only by receipt protection, so switching protection off
  // would expire it without the renewal.
  receipt.added = now_ms() - 30 * kDayMs;
  seed_shot(fx, receipt);
  share();
  Settings sent = current();
  sent.protect_receipts = false;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  const Record* r = find_shot((*lock_library(state.library))->shots, receipt.id);
  EXPECT_FALSE(r->trashed);  // a full keep time from now, not expired
  // The renewal moves added to within a day of now.
  EXPECT_GT(r->added, now_ms() - kDayMs);
  EXPECT_FALSE(current().protect_receipts);
  // The log line counts the receipts that were renewed, here 1.
  EXPECT_NE(read_text(ocr_log_path()).find("Захист чеків вимкнено (1 чеків отримали повний термін)"),
            std::string::npos);

  // Off again: nothing to renew, no line; on and off once more: the number 0.
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  // Turning protection on and then off again logs a line with the count 0.
  sent.protect_receipts = true;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  sent.protect_receipts = false;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  EXPECT_NE(read_text(ocr_log_path()).find("Захист чеків вимкнено (0 чеків отримали повний термін)"),
            std::string::npos);
}

TEST_F(SetSettings, APartialRecordAppliesTheDefaultsOfTheMissingKeys) {
  fx.state().settings.keep_days = 30;
  fx.state().settings.cleanup_day = 2;
  fx.state().settings.autostart = false;
  fx.state().settings.ocr_langs = {"deu"};
  share();
  // Only ui_lang is sent. Every missing key takes its default, not its stored value: keep_days 30
  // becomes 14, cleanup_day 2 becomes 5, deu becomes ukr, eng, rus, and autostart false becomes
  // true.
  auto r = call(OrderedJson{{"ui_lang", "en"}});
  ASSERT_TRUE(r.ok()) << r.error();
  Settings now = current();
  EXPECT_EQ(now.ui_lang, "en");
  EXPECT_EQ(now.keep_days, 14u);
  EXPECT_EQ(now.cleanup_day, 5u);
  EXPECT_EQ(now.export_dir, default_export_dir());
  EXPECT_EQ(now.ocr_langs, (std::vector<std::string>{"ukr", "eng", "rus"}));
  EXPECT_TRUE(now.autostart);
  // The default autostart of true differs from the stored false, so autostart is applied once,
  // with true.
  EXPECT_EQ(autostart.applied, (std::vector<bool>{true}));
}

TEST_F(SetSettings, AFailedAutostartKeepsEarlierAssignmentsUnsavedAndSendsNothing) {
  share();
  std::string saved = read_text(settings_file());  // written by nobody yet: empty
  Settings sent = current();
  sent.keep_days = 90;
  sent.autostart = false;
  sent.export_dir = "/srv/texts";
  // The failure text is passed through unchanged as the command's error.
  autostart.fail = "/home/u/.config/autostart: Read-only file system";
  auto r = call(settings_json(sent));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "/home/u/.config/autostart: Read-only file system");
  // The switch to false is attempted, and that attempt fails.
  EXPECT_EQ(autostart.applied, (std::vector<bool>{false}));
  Settings now = current();
  EXPECT_EQ(now.keep_days, 90u);               // before the change: in memory
  EXPECT_TRUE(now.autostart);                  // not switched
  EXPECT_NE(now.export_dir, "/srv/texts");     // after it: not assigned
  EXPECT_EQ(read_text(settings_file()), saved);
  EXPECT_TRUE(app.sink.events.empty());
}

TEST_F(SetSettings, AFailedSaveKeepsMemorySendsNothingAndMovesNothing) {
  Record old = shot_with_file(fx, "00000000000000cc");
  old.added = now_ms() - 10 * kDayMs;
  seed_shot(fx, old);
  share();
  Settings sent = current();
  sent.keep_days = 7;
  sent.capture = false;
  test::FileSizeLimit full(16);  // the save cannot write
  auto r = call(settings_json(sent));
  // The limit is lifted before any assertion, so a failing ASSERT cannot leave it in force for
  // later tests.
  full.lift();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  // keep_days has already changed in memory, yet no shot is trashed and the pause mark stays off,
  // so trashing and the tray sync run only after a successful save.
  EXPECT_EQ(current().keep_days, 7u);
  EXPECT_FALSE(find_shot((*lock_library(state.library))->shots, old.id)->trashed);
  EXPECT_FALSE(tray.view->checked["pause"]);  // the mark is not synced
  EXPECT_TRUE(app.sink.events.empty());
}

TEST_F(SetSettings, ThePauseMarkFollowsCapture) {
  share();
  Settings sent = current();
  sent.capture = false;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  // capture false checks the pause item, and capture true clears it again.
  EXPECT_TRUE(tray.view->checked["pause"]);
  sent.capture = true;
  ASSERT_TRUE(set_settings(app, state, sent).ok());
  EXPECT_FALSE(tray.view->checked["pause"]);
}

TEST_F(SetSettings, UnreadableArgumentsAndAPoisonedLockChangeNothing) {
  share();
  Settings before = current();
  struct Case {
    OrderedJson settings;
    const char* error;
  } cases[] = {
      {OrderedJson{{"keep_days", -1}}, "invalid args `settings` for command `set_settings`: "},
      {OrderedJson{{"capture", nullptr}}, "invalid args `settings` for command `set_settings`: "},
      {OrderedJson("x"), "invalid args `settings` for command `set_settings`: invalid type: string, "
                         "expected struct Settings"},
  };
  for (const auto& c : cases) {
    auto r = call(c.settings);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // None of the refused calls changed the stored settings.
  EXPECT_EQ(current(), before);

  // Throwing while the guard is held poisons the library lock, so later callers get an error
  // instead of the settings.
  try {
    auto guard = lock_library(state.library);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  auto r = call(settings_json(before));
  ASSERT_FALSE(r.ok());
  // The poisoned lock is reported before any event is sent or autostart is applied.
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(app.sink.events.empty());
  EXPECT_TRUE(autostart.applied.empty());
}

}  // namespace
}  // namespace mir::test
