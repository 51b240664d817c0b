/*
 * Tests for the quick-paste window: where it is placed beside the pointer, how coordinates become
 * 32-bit integers, and how opening, hiding and the hotkey drive a fake app and a fake window list.
 * Opening sets the window's size and position, shows and focuses it, and sends it one event naming
 * the target. It also records which desktop window was in front. The tests read that record
 * through quick_target and lock_quick_target, and it outlives each test.
 */
#include "quick/quick_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "support/intake_fakes.h"
#include "support/fake_app.h"

namespace mir {
namespace {

using test::FakeApp;
using test::FakeWindows;

// First in this file: the target is process-wide and nothing has opened yet.
TEST(QuickTarget, IsEmptyBeforeTheFirstOpening) { EXPECT_EQ(quick_target(), ""); }

TEST(QuickPlacement, FollowsThePointerInsideTheWorkArea) {
  struct Case {
    std::string name;
    double cx, cy;
    WorkArea area;
    double x, y;
  };
  const WorkArea full{0, 0, 1920, 1040, 1};
  // The window is 760 × 384 at scale 1, with a 24-pixel gap from the pointer and an 8-pixel
  // margin. In the first case x = 960 − 380 = 580 and y = 700 − 24 − 384 = 292. When the space
  // above is too small, as at y 100, the window goes 24 below instead. At scale 1.5 the size
  // becomes 1140 × 576 and the gap 36, while the margin stays 8.
  const Case cases[] = {
      {"centred above the pointer", 960, 700, full, 960 - 380, 700 - 24 - 384},
      {"near the top: below the pointer", 500, 100, full, 500 - 380, 100 + 24},
      {"lower right corner: right edge 8 inside, bottom 24 above",
       1915, 1035, full, 1920 - 760 - 8, 1035 - 24 - 384},
      {"left edge pushed inside", 10, 700, full, 8, 700 - 24 - 384},
      {"150 %: 1140 × 576 with a 36-pixel gap, margins stay 8",
       2000, 1500, WorkArea{0, 0, 2880, 1560, 1.5}, 2000 - 570, 1500 - 36 - 576},
      {"150 % near the top", 2870, 40, WorkArea{0, 0, 2880, 1560, 1.5}, 2880 - 1140 - 8, 40 + 36},
      {"narrower than the window: the left margin wins", 300, 700, WorkArea{100, 0, 600, 1040, 1}, 108,
       700 - 24 - 384},
      {"lower than the window at the top: the top margin wins", 600, 10, WorkArea{0, 0, 1920, 300, 1}, 600 - 380, 8},
      {"a second monitor to the left", -1000, 500, WorkArea{-1920, 0, 1920, 1080, 1}, -1380, 500 - 24 - 384},
  };
  for (const auto& c : cases) {
    auto [x, y] = quick_window_position(c.cx, c.cy, c.area);
    EXPECT_DOUBLE_EQ(x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(y, c.y) << c.name;
  }
}

TEST(QuickPlacement, RoundingAndTruncationClampAndDropNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding goes half away from zero and truncation toward zero. Both clamp to the int32 range
  // and turn NaN into 0.
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(truncate_to_i32(-2.7), -2);
  EXPECT_EQ(round_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(truncate_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(nan), 0);
  EXPECT_EQ(truncate_to_i32(nan), 0);
}

// The fixture has a quick window, and a desktop whose window 42 belongs to this process and is in
// front. The pointer is at 960,700 and the work area is 1920 × 1040 at scale 1.
struct QuickWindow : ::testing::Test {
  FakeApp app;
  FakeWindows windows;

  QuickWindow() {
    // This entry is what gives the app a quick window; a FakeApp without it makes opening do
    // nothing.
    app.windows["quick"];
    windows.windows[42] = {getpid(), "editor", false};
    windows.active = 42;
    app.cursor = {{960, 700}};
    app.work_area = WorkArea{0, 0, 1920, 1040, 1};
  }
};

TEST_F(QuickWindow, OpensBesideThePointerTellsItsPageAndRemembersTheTarget) {
  open_quick_window(app, &windows);
  // Size and position are set while the window is still hidden, before it is shown and focused.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"size quick", "move quick", "show quick", "focus quick"}));
  EXPECT_EQ(app.asked_monitor_at, std::make_pair(960, 700));
  EXPECT_EQ(app.windows["quick"].x, 580);
  EXPECT_EQ(app.windows["quick"].y, 292);
  EXPECT_DOUBLE_EQ(app.windows["quick"].width, 760);
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].target, "quick");
  EXPECT_EQ(app.sink.events[0].name, "quick-open");
  const std::string name = quick_target();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(app.sink.events[0].payload, R"({"app":")" + name + R"("})");
  EXPECT_EQ((*lock_quick_target())->window, 42u);
}

TEST_F(QuickWindow, PressingAgainHidesItAndKeepsTheTarget) {
  open_quick_window(app, &windows);
  // With nothing in front, the next opening can only record window 0.
  windows.active = 0;
  app.calls.clear();
  on_quick_hotkey(app, &windows, false);  // a release does nothing
  EXPECT_TRUE(app.calls.empty());
  // The window is visible after opening, so a press hides it instead of opening it again.
  on_quick_hotkey(app, &windows, true);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"hide quick"}));
  EXPECT_EQ((*lock_quick_target())->window, 42u);
  // Opened again: the window in front now is remembered.
  on_quick_hotkey(app, &windows, true);
  EXPECT_EQ((*lock_quick_target())->window, 0u);
  // Window 0 gives the fixed fallback name, the same one used when there is no desktop at all.
  EXPECT_EQ(quick_target(), "Інше");
}

TEST_F(QuickWindow, AHiddenWindowNamedActiveIsNoTarget) {
  // Window 42 is named active but not shown, so it is passed over as if nothing were in front.
  windows.windows[42].shown = false;
  open_quick_window(app, &windows);
  EXPECT_EQ((*lock_quick_target())->window, 0u);
  EXPECT_EQ(quick_target(), "Інше");
}

TEST_F(QuickWindow, WithoutPointerOrMonitorItOpensWhereItWas) {
  // Pass 0 drops the pointer. Pass 1 also drops the work area, and the pointer stays gone because
  // nothing restores it. In both passes no size or move is issued, yet the window is shown,
  // focused and sent its event.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) app.cursor.reset();
    else app.work_area.reset();
    app.windows["quick"].visible = false;
    app.calls.clear();
    app.sink.events.clear();
    open_quick_window(app, &windows);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"show quick", "focus quick"}));
    EXPECT_EQ(app.sink.events.size(), 1u);
  }
}

TEST_F(QuickWindow, NothingWithoutTheWindowAndNoDesktopMeansNoTarget) {
  FakeApp bare;
  open_quick_window(bare, &windows);
  EXPECT_TRUE(bare.calls.empty());
  EXPECT_TRUE(bare.sink.events.empty());

  // A null desktop still records a target: window 0 with the fallback name.
  open_quick_window(app, nullptr);
  EXPECT_EQ(quick_target(), "Інше");
  EXPECT_EQ((*lock_quick_target())->window, 0u);
  hide_quick_window(app);
  EXPECT_FALSE(app.windows["quick"].visible);
}

}  // namespace

// Its 760 × 384 is the base size that the placement cases centre and scale.
TEST(QuickWindowSpec, HiddenUndecoratedOnTop) {
  WindowSpec q = quick_window_spec();
  EXPECT_EQ(q.label, "quick");
  EXPECT_EQ(q.title, "Міреланта — швидка вставка");
  EXPECT_EQ(q.width, 760.0);
  EXPECT_EQ(q.height, 384.0);
  EXPECT_FALSE(q.visible || q.resizable || q.decorations || q.focus);
  EXPECT_TRUE(q.always_on_top && q.skip_taskbar && q.shadow);
}

}  // namespace mir
