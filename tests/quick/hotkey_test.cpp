/*
 * Tests the quick hotkey. normalize_hotkey turns typed text into one canonical form,
 * parse_accelerator reads that form into modifier flags and a key, and KeyRepeatFilter drops
 * presses caused by key repeat. The SetHotkey fixture drives register_quick_hotkey_at_start,
 * set_hotkey and pause_quick_hotkey against FakeHotkeys, which logs each register and unregister
 * and refuses any text in its busy set. Those functions share process-wide state (the current
 * hotkey, its error and the pause), which the fixture resets. The tests fix the order of grabs,
 * what is saved, the settings-changed event, and errors of the form ERR:code|hotkey.
 */
#include "quick/hotkey.h"

#include <gtest/gtest.h>

#include "library/paths.h"
#include "platform/hotkeys.h"
#include "support/intake_fakes.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"

namespace mir {
namespace {

using test::FakeHotkeys;
using test::LibraryFixture;
using test::RecordingSink;

TEST(NormalizeHotkey, FollowsTheGrammar) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not a hotkey
  };
  // Modifier names ignore case, Control is accepted for Ctrl, and blanks, repeats and empty parts
  // from "++" drop out. The output order is Ctrl, Alt, Shift. A hotkey needs Ctrl or Alt and
  // exactly one key: an ASCII letter or digit (letters upper-cased), Space, or F1 to F12, with a
  // leading zero kept as written (f05 gives F05).
  const Case cases[] = {
      {" alt + ctrl + v ", "Ctrl+Alt+V"},
      {"Control+Shift+f12", "Ctrl+Shift+F12"},
      {"ctrl+space", "Ctrl+Space"},
      {"alt+7", "Alt+7"},
      {"Ctrl++V", "Ctrl+V"},
      {"ctrl+f05", "Ctrl+F05"},
      {"CTRL+ctrl+Alt+x", "Ctrl+Alt+X"},
      {"Shift+V", nullptr},
      {"Ctrl+Alt", nullptr},
      {"Ctrl+A+B", nullptr},
      {"Ctrl+Win+V", nullptr},
      {"Ctrl+F13", nullptr},
      {"Ctrl+F0", nullptr},
      {"Ctrl+Tab", nullptr},
      {"Ctrl+ß", nullptr},   // upper-cases to two letters
      {"Ctrl+ї", nullptr},   // not ASCII
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalize_hotkey(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      // value_or("") only prints what a wrongly accepted text turned into.
      EXPECT_FALSE(got) << c.in << " gave " << got.value_or("");
    }
  }
}

TEST(Accelerator, ReadsWhatNormalizeWritesAndRefusesTheRest) {
  // The zero in F05 is read away, giving function key 5.
  auto a = parse_accelerator("Ctrl+Alt+Shift+F05");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->ctrl && a->alt && a->shift);
  EXPECT_EQ(a->kind, Accelerator::Kind::Function);
  EXPECT_EQ(a->function, 5);
  auto v = parse_accelerator("Ctrl+Alt+V");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->character, 'V');
  EXPECT_EQ(parse_accelerator("Alt+Space")->kind, Accelerator::Kind::Space);
  // Whatever normalize_hotkey refuses, including an unknown modifier or a missing key, is refused
  // here as well.
  for (const char* bad : {"Ctrl+Tab", "Ctrl+A+B", "Ctrl", "Ctrl+F0", "Super+V"}) {
    EXPECT_FALSE(parse_accelerator(bad).ok()) << bad;
  }
}

TEST(KeyRepeat, OnlyAPressAfterARealReleaseCounts) {
  // A press counts only when a release came strictly earlier. A held key repeats presses with no
  // releases, and a repeat's release has the same time as the following press. So 100 counts, 130
  // has no release, 160 ties with its release, and 400 follows the release at 190.
  KeyRepeatFilter f;
  EXPECT_TRUE(f.press(100));
  EXPECT_FALSE(f.press(130));  // held: the server repeats without releases
  f.release(160);
  EXPECT_FALSE(f.press(160));  // a repeat's release and press share their time
  f.release(190);
  EXPECT_TRUE(f.press(400));   // pressed again
}

struct SetHotkey : ::testing::Test {
  LibraryFixture fx;
  SharedLibrary lib = fx.share();
  RecordingSink events;
  FakeHotkeys keys;

  SetHotkey() {
    // The hotkey, its error and the pause outlive each test, so they are reset before anything
    // registers.
    set_current_hotkey("");
    set_hotkey_error(std::nullopt);
    set_hotkey_pause(std::nullopt);
  }
  void start(const std::string& stored) {
    // The setting is stored first because the start-up registration reads it from the library.
    test::with_state(lib, [&](LibraryState& s) { s.settings.quick_hotkey = stored; });
    register_quick_hotkey_at_start(&keys, lib);
  }
  std::string saved() {
    return test::with_state(lib, [](LibraryState& s) { return s.settings.quick_hotkey; });
  }
};

TEST_F(SetHotkey, AtStartAnInvalidStoredTextGivesTheDefaultAndKeepsTheSetting) {
  start("Shift+V");
  // An invalid stored text falls back to Ctrl+Alt+V for the grab, but the setting is not
  // rewritten, so the user's text survives.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"register Ctrl+Alt+V"}));
  EXPECT_EQ(current_hotkey(), "Ctrl+Alt+V");
  EXPECT_TRUE(hotkey_status().ok);
  EXPECT_EQ(saved(), "Shift+V");
}

TEST_F(SetHotkey, AtStartARefusalIsLoggedAndKeptAsTheError) {
  keys.busy = {"Ctrl+Alt+Q"};
  start("ctrl+alt+q");
  // At start a refused grab is not returned; it is kept as the status error, using the normalised
  // text, and written to the log.
  auto status = hotkey_status();
  EXPECT_EQ(status.hotkey, "Ctrl+Alt+Q");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "ERR:hotkey|Ctrl+Alt+Q");
  EXPECT_NE(test::read_text(ocr_log_path()).find("Клавішу Ctrl+Alt+Q уже зайняла інша програма (held by another program)"),
            std::string::npos);

  // Without a desktop the start reports its reason the same way.
  set_hotkey_error(std::nullopt);
  // With no hotkey backend the start sets the same error for the stored hotkey.
  register_quick_hotkey_at_start(nullptr, lib);
  EXPECT_EQ(hotkey_error(), "ERR:hotkey|Ctrl+Alt+Q");

  // A later success with the same text clears it, without unregistering first.
  keys.busy.clear();
  keys.calls.clear();
  auto again = set_hotkey(&keys, lib, events, "Ctrl+Alt+Q");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->ok);
  // The failed grab never took, so there is nothing of ours to unregister first.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"register Ctrl+Alt+Q"}));
}

TEST_F(SetHotkey, ANewHotkeyReplacesTheOldSavesAndTellsThePages) {
  start("Ctrl+Alt+V");
  keys.calls.clear();
  // The text is normalised before use: "shift + alt + f3" becomes Alt+Shift+F3. The old grab goes
  // before the new one is taken, the library's settings.json is written, and one event carries
  // only the changed setting.
  auto status = set_hotkey(&keys, lib, events, "shift + alt + f3");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->hotkey, "Alt+Shift+F3");
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"unregister Ctrl+Alt+V", "register Alt+Shift+F3"}));
  EXPECT_EQ(saved(), "Alt+Shift+F3");
  const auto folder = test::with_state(lib, [](LibraryState& s) { return s.library; });
  EXPECT_NE(test::read_text(folder / ".mirelanta" / "settings.json").find("Alt+Shift+F3"), std::string::npos);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].name, "settings-changed");
  EXPECT_EQ(events.events[0].payload, R"({"quick_hotkey":"Alt+Shift+F3"})");

  // The same hotkey again: no grab is touched, the setting is saved and sent again.
  keys.calls.clear();
  ASSERT_TRUE(set_hotkey(&keys, lib, events, "Alt+Shift+F3").ok());
  EXPECT_TRUE(keys.calls.empty());
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(SetHotkey, RefusalsLeaveEverythingAsItWas) {
  start("Ctrl+Alt+V");
  keys.calls.clear();
  // Text that does not normalise is refused before any grab is touched.
  auto bad = set_hotkey(&keys, lib, events, "Shift+Q");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "ERR:hotkey_bad|Shift+Q");
  EXPECT_TRUE(keys.calls.empty());

  keys.busy = {"Ctrl+Alt+B"};
  auto busy = set_hotkey(&keys, lib, events, "ctrl+alt+b");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "ERR:hotkey_busy|Ctrl+Alt+B");
  // For a busy key the old hotkey is let go, the new one tried, then the old one grabbed back.
  // Nothing is saved or sent, and the status stays ok.
  EXPECT_EQ(keys.calls,
            (std::vector<std::string>{"unregister Ctrl+Alt+V", "register Ctrl+Alt+B", "register Ctrl+Alt+V"}));
  EXPECT_EQ(keys.registered, (std::set<std::string>{"Ctrl+Alt+V"}));
  auto status = hotkey_status();
  EXPECT_EQ(status.hotkey, "Ctrl+Alt+V");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(saved(), "Ctrl+Alt+V");
  EXPECT_TRUE(events.events.empty());
}

TEST_F(SetHotkey, WhenTheOldHotkeyCannotComeBackTheStatusSaysSo) {
  start("Ctrl+Alt+V");
  keys.busy = {"Ctrl+Alt+B", "Ctrl+Alt+V"};  // another program took ours meanwhile
  auto busy = set_hotkey(&keys, lib, events, "Ctrl+Alt+B");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "ERR:hotkey_busy|Ctrl+Alt+B");
  // When the old hotkey cannot be grabbed back either, nothing is held. The call's error names the
  // new hotkey, while the status carries the old one's error.
  EXPECT_TRUE(keys.registered.empty());
  auto status = hotkey_status();
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "ERR:hotkey|Ctrl+Alt+V");
}

TEST_F(SetHotkey, APoisonedLibraryAnswersItsTextAfterTheHotkeyIsInForce) {
  start("Ctrl+Alt+V");
  try {
    // Throwing while the guard is held leaves the library lock poisoned, as the error text below
    // shows.
    auto guard = lock_library(lib);
    throw std::runtime_error("failing inside");
  } catch (const std::runtime_error&) {
  }
  auto r = set_hotkey(&keys, lib, events, "Ctrl+Alt+N");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  // The grab happens before the library is locked, so the new hotkey is in force and current even
  // though saving failed and no event went out.
  EXPECT_EQ(current_hotkey(), "Ctrl+Alt+N");
  EXPECT_TRUE(keys.registered.contains("Ctrl+Alt+N"));
  EXPECT_TRUE(events.events.empty());
}

// The recorder's pause: the grab is let go while it listens, so the current
// hotkey reaches the page; however recording ends, the hotkey is grabbed again.
TEST_F(SetHotkey, APauseLetsGoOfTheHotkeyAndItsEndTakesItBack) {
  start("Ctrl+Alt+V");
  keys.calls.clear();
  EXPECT_TRUE(pause_quick_hotkey(&keys, true).ok);
  EXPECT_TRUE(pause_quick_hotkey(&keys, true).ok);  // a second pause changes nothing
  EXPECT_TRUE(keys.registered.empty());
  auto status = pause_quick_hotkey(&keys, false);
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.hotkey, "Ctrl+Alt+V");
  EXPECT_EQ(pause_quick_hotkey(&keys, false).hotkey, "Ctrl+Alt+V");  // nor a second end
  // Pause and end each act once, giving exactly one unregister and one register over two calls of
  // each.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"unregister Ctrl+Alt+V", "register Ctrl+Alt+V"}));
  EXPECT_EQ(keys.registered, (std::set<std::string>{"Ctrl+Alt+V"}));
}

TEST_F(SetHotkey, TheCurrentHotkeyRecordedDuringThePauseIsGrabbedAndEndsIt) {
  start("Ctrl+Alt+V");
  pause_quick_hotkey(&keys, true);
  keys.calls.clear();
  // Setting the paused hotkey again grabs it and ends the pause; there is no unregister, since it
  // was already let go.
  auto status = set_hotkey(&keys, lib, events, "Ctrl+Alt+V");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->ok);
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"register Ctrl+Alt+V"}));
  EXPECT_FALSE(hotkey_pause());
  pause_quick_hotkey(&keys, false);
  EXPECT_EQ(keys.calls.size(), 1u);  // already grabbed: the end of the pause touches nothing
  EXPECT_EQ(keys.registered, (std::set<std::string>{"Ctrl+Alt+V"}));
}

TEST_F(SetHotkey, ARefusalDuringThePauseKeepsTheKeysFreeUntilItEnds) {
  start("Ctrl+Alt+V");
  pause_quick_hotkey(&keys, true);
  keys.calls.clear();
  keys.busy = {"Ctrl+Alt+B"};
  auto busy = set_hotkey(&keys, lib, events, "Ctrl+Alt+B");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "ERR:hotkey_busy|Ctrl+Alt+B");
  // The recorder goes on listening: the old hotkey is not grabbed back yet.
  EXPECT_EQ(keys.calls, (std::vector<std::string>{"register Ctrl+Alt+B"}));
  EXPECT_TRUE(keys.registered.empty());
  EXPECT_TRUE(hotkey_status().ok);

  // A success during the pause saves and grabs, and the end of the pause then keeps the new hotkey
  // instead of re-grabbing the old one.
  auto other = set_hotkey(&keys, lib, events, "Ctrl+Alt+K");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(keys.registered, (std::set<std::string>{"Ctrl+Alt+K"}));
  EXPECT_EQ(saved(), "Ctrl+Alt+K");
  pause_quick_hotkey(&keys, false);
  EXPECT_EQ(keys.registered, (std::set<std::string>{"Ctrl+Alt+K"}));
}

TEST_F(SetHotkey, AHotkeyTakenMeanwhileIsReportedWhenThePauseEnds) {
  start("Ctrl+Alt+V");
  pause_quick_hotkey(&keys, true);
  keys.busy = {"Ctrl+Alt+V"};  // another program grabbed it while ours was let go
  // The end of the pause re-grabs, and a refusal is reported in the status and the log just as at
  // start.
  auto status = pause_quick_hotkey(&keys, false);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error, "ERR:hotkey|Ctrl+Alt+V");
  EXPECT_NE(test::read_text(ocr_log_path()).find("Клавішу Ctrl+Alt+V уже зайняла інша програма (held by another program)"),
            std::string::npos);

  // A hotkey that was not grabbed before the pause is not grabbed after it either;
  // without a desktop there is nothing to let go of.
  keys.calls.clear();
  pause_quick_hotkey(&keys, true);
  pause_quick_hotkey(&keys, false);
  EXPECT_TRUE(keys.calls.empty());
  set_hotkey_error(std::nullopt);
  // A null backend answers ok both to the pause and to its end.
  EXPECT_TRUE(pause_quick_hotkey(nullptr, true).ok);
  EXPECT_TRUE(pause_quick_hotkey(nullptr, false).ok);
}

}  // namespace
}  // namespace mir
