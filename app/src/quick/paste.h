// Pasting shots into the application that was in front when the quick window
// opened: the shot's picture (or its recognised text) goes to the clipboard,
// the remembered window is brought forward, the quick window hidden and Ctrl+V
// sent as synthetic key input. Blocking: worker threads only, never the main
// thread. One paste at a time in the whole process: the clipboard write and
// the keystrokes of two pastes never interleave.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "library/state.h"
#include "common/text_analysis.h"
#include "platform/foreground.h"
#include "platform/keys.h"

namespace mir {

class AppHandle;

// Recognises a picture with the requested languages; empty when the program
// has no recognition engine.
using PasteRecognizer =
    std::function<Result<TextAnalysis>(const std::filesystem::path& image, const std::vector<std::string>& langs)>;

struct PasteDeps {
  AppHandle& app;
  ForegroundWindows* windows = nullptr;  // none: no window is focused
  KeyInput* keys = nullptr;              // none: no key is sent
  std::function<void()> hide_quick;      // hides window "quick" and waits for it
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The desktop's: hiding is done on the main thread, sleeping really sleeps.
PasteDeps desktop_paste_deps(AppHandle& app, ForegroundWindows* windows, KeyInput* keys);

// Brings the window forward and waits up to 30 × 10 ms for it to be in front.
void focus_window(const PasteDeps& deps, NativeWindow target);

// Key-ups for the held modifiers, then Ctrl down, V down, V up, Ctrl up.
std::vector<KeyStroke> ctrl_v_strokes(const std::vector<Key>& held);

// Waits up to 60 × 10 ms for the modifiers to come up, then sends Ctrl+V.
void send_ctrl_v(const PasteDeps& deps);

// Focuses the target, hides the quick window, waits 40 ms, focuses the target
// again and sends Ctrl+V. Silent: every failure of these steps is ignored.
void paste_into_previous_window(const PasteDeps& deps);

// The shot's stored text when it is not blank; otherwise the picture is
// recognised, the result stored with the shot ("shot-updated"), and its text
// answered. Errors: "ERR:not_found", "ERR:no_engine", "ERR:ocr|<text>",
// "ERR:no_text", the poisoned-lock text.
Result<std::string> shot_text_for_paste(const SharedLibrary& library, AppHandle& app,
                                        const PasteRecognizer& recognize, std::string_view id);

// Commands `quick_paste` and `quick_paste_many`.
Status quick_paste(const PasteDeps& deps, const SharedLibrary& library, const PasteRecognizer& recognize,
                   std::string_view id, bool text_only);
Status quick_paste_many(const PasteDeps& deps, const SharedLibrary& library, const PasteRecognizer& recognize,
                        const std::vector<std::string>& ids, bool text_only);

}  // namespace mir
