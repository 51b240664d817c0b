#include "shell/main_window.h"

#include <gtest/gtest.h>

#include "shell/setup.h"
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
  for (const auto& c : cases) {
    auto s = main_window_size(c.w, c.h, c.scale);
    EXPECT_DOUBLE_EQ(s.width, c.width) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_DOUBLE_EQ(s.height, c.height) << c.w << "x" << c.h << "@" << c.scale;
  }
}

TEST(ShowMainWindow, UnminimisesShowsAndFocusesEvenWhenAStepFails) {
  FakeApp app;
  app.windows["main"].minimized = true;
  app.failing = {"unminimize", "show"};
  show_main_window(app);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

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
  void SetUp() override {
    app.windows["main"].visible = true;
    app.windows["quick"];
  }
  void share(bool tray_hint) {
    fx.state().settings.tray_hint = tray_hint;
    lib = fx.share();
    app.on_close_request("main", [this] { on_main_close_request(app, lib); });
  }
};

TEST_F(CloseRule, FirstCloseAsksThePageAndKeepsTheWindow) {
  share(false);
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
  try {
    auto guard = lock_library(lib);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  app.request_close("main");
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_TRUE(app.sink.events.empty());
}

TEST(HiddenStart, OnlyTheExactSwitchAfterTheFirstRun) {
  using Args = std::vector<std::string>;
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
  EXPECT_TRUE(app.scope.check(thumbs / "0123456789abcdef.jpg").ok());
  EXPECT_FALSE(app.scope.check(fx.library() / "shot.png").ok());
}

TEST_F(Setup, WithoutAMainWindowItSucceedsWithoutTouchingIt) {
  app.windows.clear();
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta"}, fx.share()).ok());
  EXPECT_EQ(app.calls, (std::vector<std::string>{"create quick"}));
}

TEST_F(Setup, AMissingThumbnailFolderFailsTheSetup) {
  std::filesystem::remove_all(fx.library() / ".mirelanta" / "thumbs");
  auto st = setup_with_library(app, state, {"mirelanta"}, fx.share());
  EXPECT_FALSE(st.ok());
}

}  // namespace
}  // namespace mir::test
