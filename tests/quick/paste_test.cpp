/*
 * Tests quick paste: a shot's picture or text goes to the clipboard, the quick window is hidden,
 * the remembered window is brought forward, and Ctrl+V is sent. PasteDeps carries the app, the
 * window and key backends, and hide and sleep callbacks. The fixture records each hide and sleep
 * length in steps, so the order and timing of a paste are checked without real waiting. The
 * recognizer given to a paste answers from a map keyed by file name and fails for any other file.
 * The fixture installs a clipboard writer process-wide for each test, removes it afterwards, and
 * remembers window 7 as the paste target.
 */
#include "quick/paste.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/clipboard_write.h"
#include "image/encode.h"
#include "image/helpers.h"
#include "library/texts.h"
#include "quick/quick_window.h"
#include "support/intake_fakes.h"
#include "support/fake_app.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::FakeClipboardWriter;
using test::FakeKeys;
using test::FakeWindows;
using test::LibraryFixture;

std::vector<KeyStroke> ctrl_v() {
  // Ctrl down, V down, V up, Ctrl up: the strokes sent when no modifier is held.
  return {{Key::Control, true}, {Key::V, true}, {Key::V, false}, {Key::Control, false}};
}

TEST(PasteKeys, HeldModifiersAreReleasedBeforeCtrlV) {
  EXPECT_EQ(ctrl_v_strokes({}), ctrl_v());
  // Each held modifier gets a key-up, in the order given, ahead of the Ctrl+V strokes.
  auto strokes = ctrl_v_strokes({Key::Alt, Key::Control});
  std::vector<KeyStroke> expected{{Key::Alt, false}, {Key::Control, false}};
  for (auto s : ctrl_v()) expected.push_back(s);
  EXPECT_EQ(strokes, expected);
}

struct Paste : ::testing::Test {
  LibraryFixture fx;
  FakeApp app;
  FakeWindows windows;
  FakeKeys keys;
  std::shared_ptr<FakeClipboardWriter> writer = std::make_shared<FakeClipboardWriter>();
  std::vector<std::string> steps;  // hide and sleeps, in order
  PasteDeps deps{app, &windows, &keys, [this] { steps.push_back("hide"); },
                 [this](std::chrono::milliseconds ms) { steps.push_back(std::to_string(ms.count())); }};
  SharedLibrary lib;
  std::vector<std::string> recognised;
  // Each call logs the file name and language count. analyze_text shapes the answer, which is how
  // stored text comes to be trimmed.
  PasteRecognizer recognize = [this](const std::filesystem::path& p, const std::vector<std::string>& langs) -> Result<TextAnalysis> {
    recognised.push_back(p.filename().string() + " " + std::to_string(langs.size()));
    auto it = answers.find(p.filename().string());
    if (it == answers.end()) return err("engine failed");
    return analyze_text(it->second);
  };
  std::map<std::string, std::string> answers;  // file name → recognised text

  Paste() {
    install_clipboard_writer(writer);
    app.windows["quick"].visible = true;
    windows.windows[7] = {1, "editor", false};
    // The active window (9) differs from the target (7), so a paste must bring 7 forward.
    windows.active = 9;  // the quick window's, say
    if (auto t = lock_quick_target()) (*t)->window = 7;
  }
  // Removing the writer keeps later tests from writing through this fixture's writer.
  ~Paste() override { install_clipboard_writer(nullptr); }

  // A shot whose file is a real PNG; `text` stored as recognised when given.
  void shot(const std::string& id, std::optional<std::string> text = std::nullopt) {
    Record r = test::shot_with_file(fx, id);
    // The pattern is seeded by the id's last character, so shots ending in '1' and '2' differ in
    // pixels.
    test::write_text(r.path, encode_png(test::pattern_image(4, 3, static_cast<uint32_t>(id.back()))).value());
    test::seed_shot(fx, r);
    if (text) {
      ASSERT_TRUE(set_shot_text(fx.state(), id, analyze_text(*text)).ok());
    }
  }
  // Called after seeding, so the shared library sees every shot.
  void share() { lib = fx.share(); }
  std::string file_of(const std::string& id) {
    return test::with_state(lib, [&](LibraryState& s) { return std::filesystem::path(find_shot(s.shots, id)->path).filename().string(); });
  }
};

TEST_F(Paste, FocusWaitsForTheTargetAndGivesUpQuietly) {
  windows.activation_polls = 3;
  // The target is activated once, then polled every 10 ms until it is active: three polls give
  // three sleeps.
  focus_window(deps, 7);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"activate 7"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"10", "10", "10"}));

  steps.clear();
  windows.activation_polls = -1;  // never comes forward
  windows.active = 9;
  focus_window(deps, 7);
  // A window that never comes forward is given up after 30 polls (300 ms in all), without an
  // error.
  EXPECT_EQ(steps.size(), 30u);

  steps.clear();
  windows.log.clear();
  windows.windows[7].minimized = true;
  windows.activation_polls = 0;
  focus_window(deps, 7);
  // A minimized window is restored before it is activated.
  EXPECT_EQ(windows.log, (std::vector<std::string>{"restore 7", "activate 7"}));

  windows.log.clear();
  focus_window(deps, 0);   // none remembered
  focus_window(deps, 99);  // gone meanwhile
  PasteDeps no_desktop = deps;
  no_desktop.windows = nullptr;
  focus_window(no_desktop, 7);
  // No window is touched for target 0, for a window that is gone, or when there is no window
  // backend.
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(Paste, CtrlVWaitsForHeldModifiersThenReleasesThoseStillHeld) {
  keys.held = {Key::Control, Key::Alt};
  keys.held_rounds = 3;  // let go during the wait
  // While modifiers are held each round sleeps; here they are let go after three rounds, so plain
  // Ctrl+V follows.
  send_ctrl_v(deps);
  ASSERT_EQ(keys.sent.size(), 1u);
  EXPECT_EQ(keys.sent[0], ctrl_v());
  EXPECT_EQ(steps.size(), 3u);

  keys.sent.clear();
  steps.clear();
  keys.questions = 0;
  keys.held_rounds = 1000;  // held throughout: 60 rounds, then key-ups first
  send_ctrl_v(deps);
  // After 60 rounds it stops waiting and sends key-ups for the modifiers still held, in the same
  // send.
  EXPECT_EQ(steps.size(), 60u);
  EXPECT_EQ(keys.sent[0], ctrl_v_strokes({Key::Control, Key::Alt}));
}

TEST_F(Paste, APictureIsCopiedThenPastedIntoThePreviousWindow) {
  shot("aaaaaaaaaaaaaaa1");
  share();
  windows.activation_polls = 0;
  // The clipboard gets the stored PNG's pixels, the target is activated twice, and the quick
  // window is hidden followed by a 40 ms sleep.
  ASSERT_TRUE(quick_paste(deps, lib, recognize, "aaaaaaaaaaaaaaa1", false).ok());
  ASSERT_EQ(writer->images.size(), 1u);
  EXPECT_EQ(writer->images[0].pixels, test::pattern_image(4, 3, '1').pixels);
  EXPECT_EQ(windows.log, (std::vector<std::string>{"activate 7", "activate 7"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "40"}));
  ASSERT_EQ(keys.sent.size(), 1u);
  EXPECT_EQ(keys.sent[0], ctrl_v());

  auto unknown = quick_paste(deps, lib, recognize, "ffffffffffffffff", false);
  ASSERT_FALSE(unknown.ok());
  // An unknown id fails before any key is sent.
  EXPECT_EQ(unknown.error(), "ERR:not_found");
  EXPECT_EQ(keys.sent.size(), 1u);
}

TEST_F(Paste, AStoredTextIsPastedAsStoredElseTheShotIsRecognisedAndStored) {
  shot("aaaaaaaaaaaaaaa1", "  перший рядок тексту тут\n");
  shot("aaaaaaaaaaaaaaa2", " \n ");  // blank: recognised again
  shot("aaaaaaaaaaaaaaa3");
  share();
  // Stored text is pasted as the analysis stored it, trimmed, and nothing is recognised.
  ASSERT_TRUE(quick_paste(deps, lib, recognize, "aaaaaaaaaaaaaaa1", true).ok());
  EXPECT_EQ(writer->texts.back(), "перший рядок тексту тут");  // as stored by the analysis
  EXPECT_TRUE(recognised.empty());

  answers[file_of("aaaaaaaaaaaaaaa2")] = "Другий знімок має текст";
  ASSERT_TRUE(quick_paste(deps, lib, recognize, "aaaaaaaaaaaaaaa2", true).ok());
  EXPECT_EQ(writer->texts.back(), "Другий знімок має текст");
  ASSERT_EQ(recognised.size(), 1u);
  EXPECT_EQ(recognised[0], file_of("aaaaaaaaaaaaaaa2") + " 3");  // the default languages
  // Storing the newly recognised text raises one shot-updated event.
  ASSERT_EQ(app.sink.events.size(), 1u);
  EXPECT_EQ(app.sink.events[0].name, "shot-updated");
  EXPECT_EQ(test::with_state(lib, [](LibraryState& s) { return *shot_text(s.db, "aaaaaaaaaaaaaaa2"); }),
            "Другий знімок має текст");

  // A failed recognition is stored with the shot before it is answered.
  auto failed = quick_paste(deps, lib, recognize, "aaaaaaaaaaaaaaa3", true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ERR:ocr|engine failed");
  EXPECT_EQ(app.sink.events.size(), 2u);
  EXPECT_EQ(test::with_state(lib, [](LibraryState& s) { return find_shot(s.shots, "aaaaaaaaaaaaaaa3")->ocr; }), 2);

  answers[file_of("aaaaaaaaaaaaaaa3")] = "   ";
  // Blank recognised text gives ERR:no_text, and an empty recognizer gives ERR:no_engine. Neither
  // writes the clipboard nor sends keys, so both counts stay at 2.
  EXPECT_EQ(quick_paste(deps, lib, recognize, "aaaaaaaaaaaaaaa3", true).error(), "ERR:no_text");
  EXPECT_EQ(quick_paste(deps, lib, PasteRecognizer{}, "aaaaaaaaaaaaaaa3", true).error(), "ERR:no_engine");
  EXPECT_EQ(writer->texts.size(), 2u);
  EXPECT_EQ(keys.sent.size(), 2u);
}

TEST_F(Paste, ManyTextsAreTrimmedAndJoinedSkippingShotsWithoutText) {
  shot("aaaaaaaaaaaaaaa1", "Перший текст знімка тут");
  shot("aaaaaaaaaaaaaaa2");
  shot("aaaaaaaaaaaaaaa3", "Третій текст знімка там");
  share();
  answers[file_of("aaaaaaaaaaaaaaa2")] = "";
  // Texts are trimmed and joined with one blank line between them; the shot whose recognition
  // gives empty text is skipped.
  ASSERT_TRUE(quick_paste_many(deps, lib, recognize, {"aaaaaaaaaaaaaaa1", "aaaaaaaaaaaaaaa2", "aaaaaaaaaaaaaaa3"}, true).ok());
  ASSERT_EQ(writer->texts.size(), 1u);
  EXPECT_EQ(writer->texts[0], "Перший текст знімка тут\n\nТретій текст знімка там");
  EXPECT_EQ(keys.sent.size(), 1u);

  // Any unknown id fails the whole call, and if no text remains the result is ERR:no_text. In both
  // cases nothing is written or pasted.
  auto unknown = quick_paste_many(deps, lib, recognize, {"aaaaaaaaaaaaaaa1", "ffffffffffffffff"}, true);
  EXPECT_EQ(unknown.error(), "ERR:not_found");
  EXPECT_EQ(quick_paste_many(deps, lib, recognize, {"aaaaaaaaaaaaaaa2"}, true).error(), "ERR:no_text");
  EXPECT_EQ(writer->texts.size(), 1u);
  EXPECT_EQ(keys.sent.size(), 1u);
}

TEST_F(Paste, ManyPicturesGoInOrderSkippingUnknownIds) {
  shot("aaaaaaaaaaaaaaa1");
  shot("aaaaaaaaaaaaaaa2");
  share();
  windows.activation_polls = 0;
  // Pictures paste one at a time in the order asked, skipping unknown ids. The steps show one
  // hide, one 40 ms sleep and one 450 ms sleep per picture.
  ASSERT_TRUE(quick_paste_many(deps, lib, recognize, {"aaaaaaaaaaaaaaa2", "ffffffffffffffff", "aaaaaaaaaaaaaaa1"}, false).ok());
  ASSERT_EQ(writer->images.size(), 2u);
  EXPECT_EQ(writer->images[0].pixels, test::pattern_image(4, 3, '2').pixels);
  EXPECT_EQ(writer->images[1].pixels, test::pattern_image(4, 3, '1').pixels);
  // The first hides the quick window; the second only focuses and pastes.
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "40", "450", "450"}));
  EXPECT_EQ(keys.sent.size(), 2u);

  EXPECT_EQ(quick_paste_many(deps, lib, recognize, {"ffffffffffffffff"}, false).error(), "ERR:not_found");
  steps.clear();
  // An empty list succeeds without hiding, sleeping or writing.
  ASSERT_TRUE(quick_paste_many(deps, lib, recognize, {}, false).ok());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(writer->images.size(), 2u);
}

// Each paste's copy and keystroke must stay together across threads, or b's copy could land
// between a's copy and keystroke and paste the wrong shot. The 20 ms write widens that gap.
TEST_F(Paste, TwoPastesAtOnceDoNotInterleave) {
  shot("aaaaaaaaaaaaaaa1");
  shot("aaaaaaaaaaaaaaa2");
  share();
  // Clipboard writes and keystrokes into one log; the write takes a while.
  struct SlowWriter : FakeClipboardWriter {
    std::vector<std::string>* shared;
    std::mutex* m;
    Status write_image(Image, std::string) override {
      { std::lock_guard l(*m); shared->push_back("copy"); }
      std::this_thread::sleep_for(20ms);
      return {};
    }
  };
  struct LoggedKeys : FakeKeys {
    std::vector<std::string>* shared;
    std::mutex* m;
    void send(const std::vector<KeyStroke>&) override {
      std::lock_guard l(*m);
      shared->push_back("paste");
    }
  };
  std::vector<std::string> log;
  std::mutex m;
  auto slow = std::make_shared<SlowWriter>();
  slow->shared = &log;
  slow->m = &m;
  install_clipboard_writer(slow);
  LoggedKeys logged;
  logged.shared = &log;
  logged.m = &m;
  // No window backend and no-op hide and sleep, so only clipboard writes and keystrokes reach the
  // log.
  PasteDeps quiet{app, nullptr, &logged, [] {}, [](std::chrono::milliseconds) {}};
  std::thread a([&] { (void)quick_paste(quiet, lib, recognize, "aaaaaaaaaaaaaaa1", false); });
  std::thread b([&] { (void)quick_paste(quiet, lib, recognize, "aaaaaaaaaaaaaaa2", false); });
  a.join();
  b.join();
  EXPECT_EQ(log, (std::vector<std::string>{"copy", "paste", "copy", "paste"}));
}

TEST_F(Paste, WithoutADesktopNothingIsPasted) {
  shot("aaaaaaaaaaaaaaa1");
  share();
  PasteDeps none{app, nullptr, nullptr, [this] { steps.push_back("hide"); }, [](std::chrono::milliseconds) {}};
  // With neither a window nor a key backend, the paste still succeeds but sends nothing.
  ASSERT_TRUE(quick_paste(none, lib, recognize, "aaaaaaaaaaaaaaa1", false).ok());
  EXPECT_TRUE(keys.sent.empty());
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
}  // namespace mir
