// The setup step's tray and start-with-the-session steps.
#include <gtest/gtest.h>

#include "library/paths.h"
#include "quick/hotkey_state.h"
#include "shell/setup.h"
#include "support/desktop_fakes.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"

namespace mir::test {
namespace {

struct SetupDesktop : ::testing::Test {
  LibraryFixture fx;
  FakeApp app;
  AppState state;
  FakeTray tray;
  FakeAutostart autostart;
  void SetUp() override {
    state.tray = &tray;
    state.autostart = &autostart;
    // The hotkey is changed so that the tray's quick item shows it; TearDown puts back the default
    // so that later tests do not see it.
    set_current_hotkey("Ctrl+Alt+B");
  }
  void TearDown() override { set_current_hotkey(kDefaultHotkey); }
};

TEST_F(SetupDesktop, BuildsTheTrayAndMakesTheSessionStartFollowTheSetting) {
  fx.state().settings.autostart = false;
  fx.state().settings.capture = false;
  // With capture false the pause item starts checked, and autostart is applied with the stored
  // false.
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta"}, fx.share()).ok());
  ASSERT_TRUE(state.tray_icon);
  EXPECT_EQ(tray.view->texts["quick"], "Швидка вставка (Ctrl+Alt+B)");
  EXPECT_TRUE(tray.view->checked["pause"]);
  EXPECT_EQ(autostart.applied, std::vector<bool>{false});
  EXPECT_TRUE(app.windows["main"].visible);
}

TEST_F(SetupDesktop, TrayAndSessionStartFailuresAreOnlyLogged) {
  // Both the tray and autostart fail, yet setup succeeds and writes each message to the log.
  tray.fail = "no display";
  autostart.fail = "~/.config/autostart: Read-only file system";
  ASSERT_TRUE(setup_with_library(app, state, {"mirelanta"}, fx.share()).ok());
  EXPECT_FALSE(state.tray_icon);
  // Autostart is still attempted with the fixture's stored value, true.
  EXPECT_EQ(autostart.applied, std::vector<bool>{true});
  std::string log = read_text(ocr_log_path());
  EXPECT_NE(log.find("Значок біля годинника не створено: no display\n"), std::string::npos);
  EXPECT_NE(log.find("Автозапуск: ~/.config/autostart: Read-only file system\n"), std::string::npos);
  EXPECT_TRUE(app.windows["main"].visible);  // the start goes on to the main window
}

TEST_F(SetupDesktop, StartFlagsAreReadAsTheLibraryHoldsThem) {
  fx.state().settings.first_run_done = true;
  fx.state().settings.imported_once = false;
  // The flags are read from the settings in the shared library, each as stored.
  auto flags = read_start_flags(fx.share());
  EXPECT_TRUE(flags.first_run_done);
  EXPECT_FALSE(flags.imported_once);
}

}  // namespace
}  // namespace mir::test
