/*
 * Tests the tray shell against fakes. A fixture builds the tray with build_tray over a fake app, a
 * fake tray and a shared library, then drives it three ways: through the fake view's menu handler,
 * through on_tray_icon, and through the set_tray_texts command sent by a Dispatcher. The tests
 * check the menu layout and its labels, and that pause saves the setting and broadcasts it. They
 * also check that a poisoned library lock or a tray that cannot be created leaves everything else
 * working, and that quit waits for a library step in progress. build() must run before capture()
 * or call(), since it fills state.library.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "library/paths.h"
#include "library/settings.h"
#include "quick/hotkey_state.h"
#include "shell/commands.h"
#include "support/desktop_fakes.h"
#include "support/file_size_limit.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"

namespace mir::test {
namespace {

// Tests search this text with find for the line they expect, so earlier lines in the log do not
// matter.
std::string log_text() { return read_text(ocr_log_path()); }

struct TrayShell : ::testing::Test {
  LibraryFixture fx;
  // The path is taken while the fixture is built, before build() shares the library, so
  // settings.json can still be read afterwards.
  std::filesystem::path library = fx.library();  // the fixture's own is moved away by share()
  FakeApp app;
  AppState state;
  FakeTray tray;
  // The executor runs each job inline, so call() already holds the reply when it checks that
  // exactly one arrived.
  Dispatcher dispatcher{command_rows(), app, state, [](std::function<void()> job) { job(); }};

  void SetUp() override {
    // Resets the hotkey shown in the quick item's label, because one test sets another and a later
    // one expects the default label.
    set_current_hotkey(kDefaultHotkey);
    state.tray = &tray;
  }
  void build(bool capture = true) {
    // Written into the fixture's state before sharing, so the tray built next reads it when it
    // sets the pause check mark.
    fx.state().settings.capture = capture;
    state.library = fx.share();
    build_tray(app, state);
  }
  FakeTrayView& view() { return *tray.view; }
  void choose(std::string_view id) { view().handlers.on_menu(id); }
  bool capture() { return (*lock_library(state.library))->settings.capture; }
  // Arguments are parsed strictly before dispatch; the test fails unless exactly one result comes
  // back.
  CommandResult call(const std::string& name, const std::string& args) {
    std::vector<CommandResult> got;
    dispatcher.dispatch(name, *parse_json_strict(args), [&](CommandResult r) { got.push_back(std::move(r)); });
    EXPECT_EQ(got.size(), 1u);
    return std::move(got.at(0));
  }
};

// With capture off, pause starts checked, and the quick label carries the hotkey set just above.
TEST_F(TrayShell, MenuHasItsItemsInOrderWithThePauseMarkFromCapture) {
  set_current_hotkey("Ctrl+Shift+Q");
  build(/*capture=*/false);
  ASSERT_TRUE(state.tray_icon);
  EXPECT_EQ(view().spec.id, "main");
  EXPECT_EQ(view().spec.tooltip, "Міреланта");
  using K = TrayMenuEntry::Kind;
  struct Want {
    K kind;
    std::string id, text;
    bool checked;
  } want[] = {{K::Item, "open", "Відкрити Міреланта", false},
              {K::Item, "quick", "Швидка вставка (Ctrl+Shift+Q)", false},
              {K::Check, "pause", "Пауза збирання", true},
              {K::Separator, "", "", false},
              {K::Item, "report", "Повідомити про проблему", false},
              {K::Item, "quit", "Вийти", false}};
  ASSERT_EQ(view().spec.menu.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& e = view().spec.menu[i];
    EXPECT_EQ(e.kind, want[i].kind) << i;
    EXPECT_EQ(e.id, want[i].id) << i;
    EXPECT_EQ(e.text, want[i].text) << i;
    EXPECT_EQ(e.checked, want[i].checked) << i;
  }
}

// A guard unwound by an exception leaves the library lock poisoned. The tray must still be built,
// with pause unchecked because capture cannot be read.
TEST_F(TrayShell, APoisonedLockLeavesThePauseUncheckedAndTheTrayIsBuilt) {
  state.library = fx.share();
  try {
    auto guard = lock_library(state.library);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  build_tray(app, state);
  ASSERT_TRUE(state.tray_icon);
  EXPECT_FALSE(view().checked["pause"]);
}

// The fake tray fails with this message, so no icon is kept and the logged line ends with it.
TEST_F(TrayShell, AFailedTrayIsLoggedAndEverythingElseGoesOn) {
  tray.fail = "no status area";
  build();
  EXPECT_FALSE(state.tray_icon);
  EXPECT_NE(log_text().find("Значок біля годинника не створено: no status area"), std::string::npos);
  // Relabelling and the pause mark then change nothing and still answer.
  auto r = call("set_tray_texts", R"({"texts":{"open":"a","quick":"b","pause":"c","report":"d","quit":"e","tooltip":"f"}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text(), "null");
  sync_pause_item(state, false);
}

// Choosing pause twice flips capture off and back on. The empty target sends the event to every
// window, and the payload carries the new value.
TEST_F(TrayShell, PauseTogglesCaptureSavesItAndTellsEveryWindow) {
  build();
  choose("pause");
  EXPECT_FALSE(capture());
  EXPECT_NE(read_text(library / ".mirelanta" / "settings.json").find("\"capture\": false"),
            std::string::npos);
  EXPECT_TRUE(view().checked["pause"]);
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].target, "");
  EXPECT_EQ(app.sink.events[0].name, "settings-changed");
  EXPECT_NE(app.sink.events[0].payload.find("\"capture\":false"), std::string::npos);

  choose("pause");
  EXPECT_TRUE(capture());
  EXPECT_FALSE(view().checked["pause"]);
  EXPECT_NE(app.sink.events.back().payload.find("\"capture\":true"), std::string::npos);
}

// The limit is 256 bytes. The assert proves the settings text is longer, so saving must fail. The
// old log is removed so the failure line still fits. Capture, the check mark and the event change
// anyway.
TEST_F(TrayShell, APauseWhoseSaveFailsIsLoggedAndStillTakesEffect) {
  build();
  // A full disk with room for the log's line but not for the settings.
  std::filesystem::remove(ocr_log_path());
  constexpr std::uint64_t kRoom = 256;
  ASSERT_GT(settings_file_text((*lock_library(state.library))->settings).size(), kRoom);
  test::FileSizeLimit full(kRoom);
  choose("pause");
  full.lift();
  EXPECT_FALSE(capture());
  EXPECT_TRUE(view().checked["pause"]);
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_NE(log_text().find("Пауза збирання: налаштування не збережено: "), std::string::npos);
}

// The lock is poisoned after the tray is built, so the pause choice makes no view call and sends
// no event.
TEST_F(TrayShell, APauseWithAPoisonedLockChangesNothing) {
  build();
  try {
    auto guard = lock_library(state.library);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  view().calls.clear();
  choose("pause");
  EXPECT_TRUE(view().calls.empty());
  EXPECT_TRUE(app.sink.events.empty());
}

// Report restores the minimized main window (unminimize, show, focus), then sends open-view with
// "report". Quick does nothing until open_quick_window is set. Ids that match no item, differing
// only in case or empty, cause no calls and no new event.
TEST_F(TrayShell, OpenReportQuickAndUnknownItems) {
  build();
  app.windows["main"].minimized = true;
  choose("report");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].name, "open-view");
  EXPECT_EQ(app.sink.events[0].payload, "\"report\"");

  app.calls.clear();
  choose("open");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  int opened = 0;
  choose("quick");  // nothing to open yet
  state.open_quick_window = [&](AppHandle&) { ++opened; };
  choose("quick");
  EXPECT_EQ(opened, 1);

  app.calls.clear();
  choose("Open");
  choose("");
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(app.sink.events.size(), 1u);
}

// Quit only posts its work. run_posted runs it, and the fake exit throws ExitCalled with the code.
TEST_F(TrayShell, QuitEndsWithZeroAsTheQuitCommandDoes) {
  build();
  choose("quit");
  try {
    app.run_posted();
    FAIL() << "no exit";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
}

// The other thread holds the library lock for 50 ms. The busy wait makes sure it holds the lock
// before quit is chosen, so the exit must come after step_done is set.
TEST_F(TrayShell, QuitWaitsForTheLibraryStepInProgress) {
  build();
  std::atomic<bool> holding{false}, step_done{false};
  std::thread step([&] {
    auto guard = lock_library(state.library);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a step in progress
    step_done = true;
  });
  while (!holding) std::this_thread::yield();
  choose("quit");
  bool done_at_exit = false;
  try {
    app.run_posted();
  } catch (const ExitCalled&) {
    done_at_exit = step_done;
  }
  step.join();
  EXPECT_TRUE(done_at_exit);
}

// Out of eight events, only a left click with up set shows the main window. Each case uses a fresh
// FakeApp, so visibility never carries over.
TEST(TrayIcon, OnlyALeftButtonReleaseShowsTheMainWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  struct Case {
    TrayIconEvent e;
    bool shows;
  } cases[] = {
      {{K::Click, B::Left, true}, true},     {{K::Click, B::Left, false}, false},
      {{K::Click, B::Right, true}, false},   {{K::Click, B::Middle, true}, false},
      {{K::DoubleClick, B::Left, false}, false}, {{K::Enter, B::None, false}, false},
      {{K::Move, B::None, false}, false},    {{K::Leave, B::None, false}, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    on_tray_icon(app, c.e);
    EXPECT_EQ(app.windows["main"].visible, c.shows) << static_cast<int>(c.e.kind) << " "
                                                    << static_cast<int>(c.e.button) << " " << c.e.up;
  }
}

// Items are relabelled in the order open, quick, report, pause, then the tooltip. Quick's failure
// leaves its default label. The quit text, only spaces, a no-break space and a tab, counts as
// blank and makes no call. The extra key is ignored.
TEST_F(TrayShell, TextsRelabelInOrderAndBlankTextsKeepTheirItem) {
  build();
  view().calls.clear();
  view().failing = {"quick"};  // one failure does not stop the others
  auto r = call("set_tray_texts",
                R"({"texts":{"open":" Open ","quick":"Quick","pause":"Pause","report":"Report",)"
                R"("quit":" \u00a0\t ","tooltip":"Mirelanta","extra":1}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(view().calls, (std::vector<std::string>{"text open", "text quick", "text report",
                                                    "text pause", "tooltip"}));
  EXPECT_EQ(view().texts["open"], " Open ");  // as sent, untrimmed
  EXPECT_EQ(view().texts["quick"], "Швидка вставка (Ctrl+Alt+V)");
  EXPECT_EQ(view().texts["quit"], "Вийти");
  EXPECT_EQ(view().tooltip, "Mirelanta");

  view().calls.clear();
  // Every text blank, the tooltip's single space included, so no view call is made.
  r = call("set_tray_texts", R"({"texts":{"open":"","quick":"","pause":"","report":"","quit":"","tooltip":" "}})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(view().calls.empty());
}

// Each malformed argument fails with an error that starts with its expected text. Nothing is
// relabelled by any of them.
TEST_F(TrayShell, TextsThatCannotBeReadRelabelNothing) {
  build();
  view().calls.clear();
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"texts":{"open":"a","quick":"b","pause":"c","report":"d","quit":"e"}})",
       "invalid args `texts` for command `set_tray_texts`: missing field `tooltip`"},
      {R"({"texts":{"open":"a","quick":"b","pause":"c","report":"d","quit":5,"tooltip":"f"}})",
       "invalid args `texts` for command `set_tray_texts`: quit: "},
      {R"({"texts":"Open"})",
       "invalid args `texts` for command `set_tray_texts`: invalid type: string, expected struct TrayTexts"},
      {R"({})", "invalid args `texts` for command `set_tray_texts`: command set_tray_texts missing required key texts"},
  };
  for (const auto& c : cases) {
    auto r = call("set_tray_texts", c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  EXPECT_TRUE(view().calls.empty());
}

}  // namespace
}  // namespace mir::test
