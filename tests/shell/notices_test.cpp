/*
 * Tests the system_notice command through the dispatcher, with a fake notifier and a fake app.
 * notice() dispatches one command with a fixed title and body and returns its single result, and
 * log() reads the log file. The cases check when a notice is shown: only while the main window is
 * missing, hidden or minimised. They also check what activating a shown notice does to the window
 * and the page, that a refused or absent notifier answers false, and that every argument is
 * required.
 */
#include "shell/notices.h"

#include <gtest/gtest.h>

#include "library/paths.h"
#include "shell/commands.h"
#include "support/desktop_fakes.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

struct Notices : ::testing::Test {
  TempDir dir;
  // Sets MIRELANTA_HOME to the temporary folder for as long as the fixture lives.
  ScopedEnv home{"MIRELANTA_HOME", dir.path().string()};
  FakeApp app;
  AppState state;
  FakeNotifier notifier;
  // The runner calls each job at once on the calling thread, so the result callback has already
  // run when dispatch returns; notice() relies on that to find its one result.
  Dispatcher dispatcher{command_rows(), app, state, [](std::function<void()> job) { job(); }};

  // The fake notifier is wired in before each test; ARefusedNoticeIsLoggedOnceAndAnswersFalse
  // clears it again to cover a missing service.
  void SetUp() override { state.notifier = &notifier; }
  CommandResult notice(const std::string& button, const std::string& view) {
    OrderedJson args{{"title", "Термін спливає"}, {"body", "3 знімки"}, {"button", button}, {"view", view}};
    std::vector<CommandResult> got;
    dispatcher.dispatch("system_notice", args, [&](CommandResult r) { got.push_back(std::move(r)); });
    // EXPECT_EQ does not stop the test, so if no result came, at(0) throws instead of reading past
    // the end.
    EXPECT_EQ(got.size(), 1u);
    return std::move(got.at(0));
  }
  std::string log() { return read_text(ocr_log_path()); }
};

TEST_F(Notices, ShownOnlyWhileTheMainWindowIsOutOfView) {
  struct Case {
    bool exists, visible, minimized, shown;
  } cases[] = {
      {true, true, false, false},  // in view: the page tells the user itself
      {true, true, true, true},    // minimised
      {true, false, false, true},  // hidden to the tray
      {false, false, false, true}, // no main window
  };
  for (const auto& c : cases) {
    // The loop shares one fixture, so each pass clears what the earlier case left; for the last
    // case this leaves no main window at all.
    notifier.shown.clear();
    app.windows.clear();
    if (c.exists) {
      app.windows["main"].visible = c.visible;
      app.windows["main"].minimized = c.minimized;
    }
    auto r = notice("Переглянути", "expiring");
    ASSERT_TRUE(r.ok());
    // The command answers with the JSON text true or false; the streamed flags name the case that
    // failed.
    EXPECT_EQ(r->text(), c.shown ? "true" : "false") << c.exists << c.visible << c.minimized;
    EXPECT_EQ(notifier.shown.size(), c.shown ? 1u : 0u);
  }
  EXPECT_EQ(log(), "");  // nothing refused, nothing logged
  // shown is cleared on every pass, so the one entry left comes from the last case, which shows a
  // notice.
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].notice.title, "Термін спливає");
  EXPECT_EQ(notifier.shown[0].notice.body, "3 знімки");
  EXPECT_EQ(notifier.shown[0].notice.button, "Переглянути");
}

TEST_F(Notices, ActivationShowsTheWindowAndOpensTheViewOfThatNotice) {
  app.windows["main"].visible = false;
  ASSERT_EQ(notice("Переглянути", "expiring")->text(), "true");
  ASSERT_EQ(notice("", "cleanup")->text(), "true");  // no button: the body still activates
  EXPECT_EQ(notifier.shown[1].notice.button, "");

  // The second notice is activated first, so its view, cleanup, becomes event 0: events follow the
  // order of activation, not the order of posting.
  notifier.shown[1].activate();
  EXPECT_TRUE(app.windows["main"].visible);
  // All three calls are made, in this order, even though the window was only hidden and not
  // minimised.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  notifier.shown[0].activate();
  ASSERT_EQ(app.sink.events.size(), 2u);
  EXPECT_EQ(app.sink.events[0].target, "");
  EXPECT_EQ(app.sink.events[0].name, "open-view");
  // The view name travels as a JSON string, hence the quotes in the payload.
  EXPECT_EQ(app.sink.events[0].payload, "\"cleanup\"");
  EXPECT_EQ(app.sink.events[1].payload, "\"expiring\"");
}

TEST_F(Notices, ARefusedNoticeIsLoggedOnceAndAnswersFalse) {
  app.windows["main"].visible = false;
  notifier.fail = "The name org.freedesktop.Notifications was not provided";
  EXPECT_EQ(notice("x", "expiring")->text(), "false");
  EXPECT_NE(log().find(" системне сповіщення: The name org.freedesktop.Notifications was not provided\n"),
            std::string::npos);
  std::string text = log();
  // Exactly one newline shows that the refusal wrote a single log line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

  state.notifier = nullptr;  // no notification service at all
  EXPECT_EQ(notice("x", "expiring")->text(), "false");
}

TEST_F(Notices, EveryArgumentIsRequired) {
  std::vector<CommandResult> got;
  dispatcher.dispatch("system_notice", *parse_json_strict(R"({"title":"t","body":"b","button":""})"),
                      [&](CommandResult r) { got.push_back(std::move(r)); });
  ASSERT_FALSE(got.at(0).ok());
  // The error names both the missing key and the command.
  EXPECT_EQ(got[0].error(),
            "invalid args `view` for command `system_notice`: command system_notice missing required key view");
  EXPECT_TRUE(notifier.shown.empty());
}

}  // namespace
}  // namespace mir::test
