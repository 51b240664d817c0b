/*
 * Tests the main window's size rule, the show and hide helpers, the close rule, the hidden-start
 * switch and setup_with_library, all against FakeApp, which records calls and window state. On
 * each close request, the close rule either hides the window or sends a close-hint event to the
 * page. It decides from the shared library's tray_hint and from whether a tray shows the icon.
 * setup_with_library creates the quick window, sizes and centres the main window, shows it unless
 * a hidden start applies, installs the close rule and opens the thumbnail folder to the page.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include "shell/setup.h"
#include "support/desktop_fakes.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"

namespace mir::test {
namespace {

TEST(MainWindowSize, FollowsTheMonitorWithinItsLimits) {
  struct Case {
    double w, h, scale, width, height;
  } cases[] = {
      {1920, 1080, 1.0, 1440, 900},    // upper limits
      {1920, 1080, 1.5, 1152, 633.6},  // not rounded
      {1280, 720, 1.5, 960, 600},      // lower limits
      {1366, 768, 1.0, 1229.4, 675.84},
      {3840, 2160, 2.0, 1440, 900},
      {800, 600, 1.0, 960, 600},  // smaller than the minimum: the minimum wins
      {1920, 1080, 0.0, 1440, 900},  // a broken scale counts as 1
  };
  // The expectations match 90% of the logical width and 88% of the logical height (pixels divided
  // by scale), clamped to 960..1440 wide and 600..900 high. For 1920x1080 at 1.5, the logical size
  // is 1280x720, giving 1152 by 633.6. For 1366x768 at 1.0, the result is 1229.4 by 675.84.
  for (const auto& c : cases) {
    auto s = main_window_size(c.w, c.h, c.scale);
    EXPECT_DOUBLE_EQ(s.width, c.width) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_DOUBLE_EQ(s.height, c.height) << c.w << "x" << c.h << "@" << c.scale;
  }
}

TEST(ShowMainWindow, UnminimisesShowsAndFocusesEvenWhenAStepFails) {
  FakeApp app;
  app.windows["main"].minimized = true;
  // Both failing steps still let the later ones run, so focus is always reached.
  app.failing = {"unminimize", "show"};
  show_main_window(app);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  // With no windows at all, neither helper makes any call.
  FakeApp none;
  none.windows.clear();
  show_main_window(none);
  hide_main_window(none);
  EXPECT_TRUE(none.calls.empty());
}

struct CloseRule : ::testing::Test {
  LibraryFixture fx;
  FakeApp app;
  SharedLibrary lib;
  std::shared_ptr<FakeTrayView> tray_view = std::make_shared<FakeTrayView>();
  std::unique_ptr<TrayIcon> tray = std::make_unique<FakeTrayIcon>(tray_view);
  void SetUp() override {
    app.windows["main"].visible = true;
    app.windows["quick"];
  }
  // Sets the hint before sharing so the close rule sees it, then installs the rule with the
  // fixture's tray icon.
  void share(bool tray_hint) {
    fx.state().settings.tray_hint = tray_hint;
    lib = fx.share();
    app.on_close_request("main", [this] { on_main_close_request(app, lib, tray.get()); });
  }
  // Throws while the guard is held, leaving the shared library's lock poisoned.
  void poison() {
    try {
      auto guard = lock_library(lib);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
  }
};

TEST_F(CloseRule, FirstCloseAsksThePageAndKeepsTheWindow) {
  share(false);
  // With the hint false, the page gets close-hint with a null payload and the window stays open.
  app.request_close("main");
  EXPECT_TRUE(app.windows["main"].visible);
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].target, "main");
  EXPECT_EQ(app.sink.events[0].name, "close-hint");
  EXPECT_EQ(app.sink.events[0].payload, "null");
}

TEST_F(CloseRule, OnceToldACloseHides) {
  share(true);
  app.request_close("main");
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_TRUE(app.sink.events.empty());
}

TEST_F(CloseRule, APoisonedLockHides) {
  share(false);
  poison();
  // An unreadable lock leads to hiding, the same as a stored hint, as long as a shown tray exists.
  app.request_close("main");
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_TRUE(app.sink.events.empty());
}

// Without a tray that shows the icon, hiding would leave no way to quit: every
// close asks, whatever the user was told before and whatever state the lock is in.
TEST_F(CloseRule, WithoutAShownTrayEveryCloseAsks) {
  struct Case {
    const char* what;
    bool icon, shown, tray_hint, poisoned;
  } cases[] = {
      {"no icon, told before", false, false, true, false},
      {"an icon no tray shows, told before", true, false, true, false},
      {"an icon no tray shows, not told", true, false, false, false},
      {"no icon, poisoned lock", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryFixture fresh;
    fresh.state().settings.tray_hint = c.tray_hint;
    SharedLibrary shared = fresh.share();
    if (c.poisoned) {
      // poison locks lib, so lib is pointed at this case's library first.
      lib = shared;
      poison();
    }
    tray_view->shown = c.shown;
    // Both no icon and an icon whose view is not shown lead to a payload of tray false.
    TrayIcon* icon = c.icon ? tray.get() : nullptr;
    FakeApp a;
    a.windows["main"].visible = true;
    a.on_close_request("main", [&] { on_main_close_request(a, shared, icon); });
    // Three closes in a row check that asking never turns into hiding on a later request.
    for (int i = 0; i < 3; ++i) a.request_close("main");
    EXPECT_TRUE(a.windows["main"].visible);
    ASSERT_EQ(a.sink.events.size(), 3u);
    for (const auto& e : a.sink.events) {
      EXPECT_EQ(e.target, "main");
      EXPECT_EQ(e.name, "close-hint");
      EXPECT_EQ(e.payload, R"({"tray":false})");
    }
  }
}

TEST_F(CloseRule, ATrayThatAppearsLaterBringsBackTheHidingClose) {
  share(true);
  tray_view->shown = false;
  app.request_close("main");
  EXPECT_TRUE(app.windows["main"].visible);
  // The tray state is read at each close. Once the tray is shown, the stored hint hides the window
  // and no second event is sent.
  tray_view->shown = true;
  app.request_close("main");
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_EQ(app.sink.events.size(), 1u);
}

TEST(HiddenStart, OnlyTheExactSwitchAfterTheFirstRun) {
  using Args = std::vector<std::string>;
  // The switch must match --hidden exactly, in any position after the program path. It counts only
  // when the second argument is true.
  EXPECT_TRUE(is_hidden_start(Args{"mirelanta", "--hidden"}, true));
  EXPECT_TRUE(is_hidden_start(Args{"mirelanta", "x", "--hidden"}, true));
  EXPECT_FALSE(is_hidden_start(Args{"mirelanta", "--hidden"}, false));
  EXPECT_FALSE(is_hidden_start(Args{"mirelanta", "--Hidden"}, true));
  EXPECT_FALSE(is_hidden_start(Args{"mirelanta", "--hidden=1"}, true));
  EXPECT_FALSE(is_hidden_start(Args{"--hidden"}, true));  // the program path is no switch
  EXPECT_FALSE(is_hidden_start(Args{}, true));
}

struct Setup : ::testing::Test {
  LibraryFixture fx;
  FakeApp app;
  AppState state;
};

TEST_F(Setup, SizesCentresShowsAndInstallsTheCloseRule) {
  app.monitor = MonitorInfo{1920, 1080, 1.5};
  // The first run is not done here, so --hidden is ignored and the window is shown.
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta", "--hidden"}, fx.share()).ok());
  EXPECT_EQ(app.calls, (std::vector<std::string>{"create quick", "size main", "center main", "show main"}));
  EXPECT_DOUBLE_EQ(app.windows["main"].width, 1152);
  EXPECT_DOUBLE_EQ(app.windows["main"].height, 633.6);
  ASSERT_TRUE(state.library);
  app.request_close("main");  // tray_hint false: the page is asked
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].name, "close-hint");
}

TEST_F(Setup, HiddenStartAfterTheFirstRunLeavesTheWindowHidden) {
  fx.state().settings.first_run_done = true;
  // After the first run, --hidden skips the show call, yet the close rule is still installed.
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta", "--hidden"}, fx.share()).ok());
  EXPECT_EQ(app.calls, (std::vector<std::string>{"create quick", "center main"}));  // no monitor: size kept
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_TRUE(app.windows["main"].on_close);
}

TEST_F(Setup, OpensTheThumbnailFolderToThePage) {
  auto thumbs = fx.library() / ".mirelanta" / "thumbs";
  write_text(thumbs / "0123456789abcdef.jpg", "jpeg");
  write_text(fx.library() / "shot.png", "png");
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta"}, fx.share()).ok());
  // Only the thumbnail folder is opened. A thumbnail is served, but a shot in the library root is
  // not.
  EXPECT_TRUE(app.scope.check(thumbs / "0123456789abcdef.jpg").ok());
  EXPECT_FALSE(app.scope.check(fx.library() / "shot.png").ok());
}

TEST_F(Setup, WithoutAMainWindowItSucceedsWithoutTouchingIt) {
  app.windows.clear();
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta"}, fx.share()).ok());
  // The quick window is created even when there is no main window.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"create quick"}));
}

TEST_F(Setup, AMissingThumbnailFolderFailsTheSetup) {
  std::filesystem::remove_all(fx.library() / ".mirelanta" / "thumbs");
  auto st = setup_with_library(app, state, {"mirelanta"}, fx.share());
  // Allowing the thumbnail folder fails when the folder is missing, and setup reports that
  // failure.
  EXPECT_FALSE(st.ok());
}

}  // namespace
}  // namespace mir::test
