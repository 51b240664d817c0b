/*
 * Checks how the program names the application a window belongs to: from the image path of its
 * process, from the window title when that process is the frame host, and from whichever window a
 * fake desktop reports as active, with "Інше" wherever no name can be found.
 */
#include "foreground/app_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/intake_fakes.h"

namespace mir {
namespace {

TEST(AppName, KnownProgramsRulesAndFallbacks) {
  struct Case {
    const char* image;
    const char* name;
  };
  // Unknown programs keep their file name without ".exe", with the first letter raised
  // ("myTool.exe" gives "MyTool", "ßtool" gives "SStool"); a path with no file name, or an empty
  // one, gives "Інше".
  const Case cases[] = {
      {"C:/Program Files/Microsoft VS Code/Code.exe", "VS Code"},
      {"/opt/office/WINWORD.EXE", "Word"},
      {"/usr/bin/KeePassXC", "KeePassXC"},
      {"/usr/local/bin/myTool.exe", "MyTool"},
      {"/usr/bin/notepad++.exe", "Notepad++"},
      {"/usr/bin/straße", "Straße"},
      {"/usr/bin/ßtool", "SStool"},
      {"/apps/WhatsApp.Root.exe", "WhatsApp"},
      {"/apps/report.viewer.exe", "Report.viewer"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
      {"/usr/bin/telegram-desktop", "Telegram"},
      {"/opt/google/chrome/chrome", "Chrome"},
      {"/usr/bin/nautilus", "Провідник"},
      {"/usr/bin/mirelanta", "Міреланта"},
      {"/usr/bin/xterm", "Xterm"},
      // Every LibreOffice window belongs to its soffice.bin (the rules' starter idea relies on this name).
      {"/usr/lib/libreoffice/program/soffice.bin", "Soffice"},
      {"/", "Інше"},
      {"", "Інше"},
  };
  // An empty title lookup is passed, since none of these images is the frame host and each is
  // named from its path alone.
  for (const auto& c : cases) EXPECT_EQ(app_name_for_image(c.image, {}), c.name) << c.image;
}

TEST(AppName, TheFrameHostIsNamedByItsWindowTitle) {
  struct Case {
    std::string title;
    std::string name;
  };
  // Titles are trimmed and cut to 40 characters: 45 "x" followed by "ї" comes out as the first 40
  // "x"; a blank title falls back to "Інше".
  const Case cases[] = {
      {"  Калькулятор  ", "Калькулятор"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(45, 'x') + "ї", std::string(40, 'x')},
      {"   ", "Інше"},
      {"", "Інше"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_name_for_image("C:/Windows/System32/ApplicationFrameHost.exe", [&] { return c.title; }), c.name)
        << c.title;
  }
}

TEST(AppName, TheWindowInFrontNamesItsProcess) {
  test::FakeWindows windows;
  EXPECT_EQ(foreground_app_name(nullptr), "Інше");  // no desktop
  EXPECT_EQ(foreground_app_name(&windows), "Інше");  // no window in front
  windows.active = 5;
  // Each step removes one reason for "Інше": first a window with pid 0, then a pid no process has,
  // and last the test's own process.
  windows.windows[5] = {0, "no pid", false};
  EXPECT_EQ(foreground_app_name(&windows), "Інше");
  windows.windows[5].pid = 999'999'999;  // no such process
  EXPECT_EQ(foreground_app_name(&windows), "Інше");
  windows.windows[5].pid = getpid();
  // The test binary is test_foreground, so its name is that file name with the first letter
  // raised.
  EXPECT_EQ(foreground_app_name(&windows), "Test_foreground");
  ASSERT_TRUE(process_image_path(getpid()));
  EXPECT_TRUE(process_image_path(getpid())->ends_with("/test_foreground"));
}

// A window manager may go on naming a window as active after it was hidden
// (the program's own, closed to the background): nothing is in front then.
TEST(AppName, AHiddenWindowIsNeverTheOneInFront) {
  test::FakeWindows windows;
  windows.active = 5;
  windows.windows[5] = {getpid(), "main", false};
  // While the window is shown it is the one in front; once shown is cleared, foreground_window
  // reports 0 and the name falls back.
  EXPECT_EQ(foreground_window(&windows), 5u);
  EXPECT_EQ(foreground_app_name(&windows), "Test_foreground");
  windows.windows[5].shown = false;
  EXPECT_EQ(foreground_window(&windows), 0u);
  EXPECT_EQ(foreground_app_name(&windows), "Інше");
  EXPECT_EQ(foreground_window(nullptr), 0u);
}

}  // namespace
}  // namespace mir
