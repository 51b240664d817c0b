/*
 * Runs quick pastes. The shot's picture path, or its text, recognised on demand and stored when
 * blank, goes to the clipboard, and then focus and a synthetic Ctrl+V are sent to the window that
 * quick_window remembered. Every platform effect goes through PasteDeps (focusing, hiding,
 * sleeping, keys), so each one can be replaced. The library lock is released while recognition
 * runs. paste_mutex is taken only around the clipboard write and the keystrokes, so that a slow
 * recognition does not hold up other pastes.
 */
#include "quick/paste.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/clipboard_write.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/texts.h"
#include "library/views.h"
#include "platform/app_handle.h"
#include "quick/quick_window.h"

namespace mir {

namespace {

using namespace std::chrono_literals;

// Up to 30 × 10 ms = 300 ms waiting for the target to come to the front.
constexpr int kFocusPolls = 30;
// Up to 60 × 10 ms = 600 ms waiting for the user to release the modifier keys.
constexpr int kModifierPolls = 60;
constexpr auto kPollWait = 10ms;
constexpr auto kAfterHide = 40ms;
// The wait after each image's paste before the next image replaces the clipboard.
constexpr auto kBetweenImages = 450ms;

std::mutex& paste_mutex() {
  static std::mutex m;
  return m;
}

// Yields 0 when the target lock is poisoned; focus_window ignores 0.
NativeWindow remembered_target() {
  auto target = lock_quick_target();
  return target ? (*target)->window : 0;
}

bool blank(std::string_view text) { return trim_white(text).empty(); }

}  // namespace

PasteDeps desktop_paste_deps(AppHandle& app, ForegroundWindows* windows, KeyInput* keys) {
  PasteDeps deps{app, windows, keys, {}, {}};
  // The promise is shared with the posted task, so the task can still run safely after the
  // one-second wait has timed out.
  deps.hide_quick = [&app] {
    auto done = std::make_shared<std::promise<void>>();
    auto hidden = done->get_future();
    app.post_to_main([&app, done] {
      hide_quick_window(app);
      done->set_value();
    });
    // The main thread never waits for a paste, so this is short; the bound
    // only keeps a stuck main loop from holding the paste forever.
    (void)hidden.wait_for(1s);
  };
  deps.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return deps;
}

void focus_window(const PasteDeps& deps, NativeWindow target) {
  // Does nothing with no window facility, with target 0, or with a window that no longer exists.
  if (!deps.windows || target == 0 || !deps.windows->is_window(target)) return;
  if (deps.windows->is_minimized(target)) deps.windows->restore(target);
  deps.windows->activate(target);
  // Gives up silently after the last poll; the paste then goes to whatever window is in front.
  for (int i = 0; i < kFocusPolls; ++i) {
    if (deps.windows->active_window() == target) return;
    deps.sleep(kPollWait);
  }
}

// Held modifiers are released first, so the target sees a plain Ctrl+V. For held {Alt}: Alt up,
// Ctrl down, V down, V up, Ctrl up.
std::vector<KeyStroke> ctrl_v_strokes(const std::vector<Key>& held) {
  std::vector<KeyStroke> strokes;
  for (Key k : held) strokes.push_back({k, false});
  strokes.push_back({Key::Control, true});
  strokes.push_back({Key::V, true});
  strokes.push_back({Key::V, false});
  strokes.push_back({Key::Control, false});
  return strokes;
}

void send_ctrl_v(const PasteDeps& deps) {
  if (!deps.keys) return;
  // The wait is for the user to release the modifier keys. Any still held after 600 ms are
  // released by the synthetic strokes instead.
  for (int i = 0; i < kModifierPolls; ++i) {
    if (deps.keys->held_modifiers().empty()) break;
    deps.sleep(kPollWait);
  }
  deps.keys->send(ctrl_v_strokes(deps.keys->held_modifiers()));
}

// The target is focused again after the hide and the 40 ms wait, so a focus change caused by
// hiding the window does not take the keystrokes.
void paste_into_previous_window(const PasteDeps& deps) {
  const NativeWindow target = remembered_target();
  focus_window(deps, target);
  deps.hide_quick();
  deps.sleep(kAfterHide);
  focus_window(deps, target);
  send_ctrl_v(deps);
}

// Locks the library twice, releasing it for the recognition in between. A recognition failure text
// is stored with the shot like a result would be, and then reported as "ERR:ocr|<text>".
Result<std::string> shot_text_for_paste(const SharedLibrary& library, AppHandle& app,
                                        const PasteRecognizer& recognize, std::string_view id) {
  std::string stored, path;
  std::vector<std::string> langs;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    LibraryState& state = **guard;
    const Record* shot = find_shot(state.shots, id);
    if (!shot) return not_found_error();
    stored = shot_text(state.db, id).value_or(std::string());
    path = shot->path;
    langs = state.settings.ocr_langs;
  }
  if (!blank(stored)) return stored;
  if (!recognize) return err("ERR:no_engine");

  Recognition recognition = std::string();
  // A throwing recognizer becomes an error, and nothing is stored with the shot.
  try {
    auto result = recognize(path, langs);
    if (result) recognition = std::move(result).value();
    else recognition = result.error();
  } catch (const std::exception& e) {
    return err(std::string("the recognition job failed: ") + e.what());
  } catch (...) {
    return err("the recognition job failed");
  }

  std::optional<ShotView> view;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    auto stored_view = set_shot_text(**guard, id, recognition);
    if (stored_view) view = std::move(stored_view).value();
    else if (stored_view.error() != not_found_error().text) return std::move(stored_view).take_error();
  }
  if (view) (void)emit_shot_event(app.events(), "shot-updated", *view);

  if (const auto* failure = std::get_if<std::string>(&recognition)) return err("ERR:ocr|" + *failure);
  const std::string& text = std::get<TextAnalysis>(recognition).text;
  if (blank(text)) return err("ERR:no_text");
  return text;
}

Status quick_paste(const PasteDeps& deps, const SharedLibrary& library, const PasteRecognizer& recognize,
                   std::string_view id, bool text_only) {
  // The text is obtained before paste_mutex is taken, so recognition never runs under that lock.
  if (text_only) {
    auto text = shot_text_for_paste(library, deps.app, recognize, id);
    if (!text) return std::move(text).take_error();
    std::lock_guard one_paste(paste_mutex());
    if (auto st = copy_text_to_clipboard(deps.app, *text); !st) return st;
    paste_into_previous_window(deps);
    return {};
  }
  auto path = shot_path(library, id);
  if (!path) return std::move(path).take_error();
  std::lock_guard one_paste(paste_mutex());
  if (auto st = copy_image_to_clipboard(deps.app, *path); !st) return st;
  paste_into_previous_window(deps);
  return {};
}

Status quick_paste_many(const PasteDeps& deps, const SharedLibrary& library, const PasteRecognizer& recognize,
                        const std::vector<std::string>& ids, bool text_only) {
  // An empty id list pastes nothing and succeeds.
  if (ids.empty()) return {};
  if (text_only) {
    std::string joined;
    bool any = false;
    for (const auto& id : ids) {
      auto text = shot_text_for_paste(library, deps.app, recognize, id);
      if (!text) {
        // Shots with no text are skipped. Any other error aborts the paste before anything reaches
        // the clipboard. The texts are trimmed and joined by a blank line: " a " and "b" give
        // "a\n\nb".
        if (text.error() == "ERR:no_text") continue;
        return std::move(text).take_error();
      }
      if (any) joined += "\n\n";
      joined += trim_white(*text);
      any = true;
    }
    if (!any) return err("ERR:no_text");
    std::lock_guard one_paste(paste_mutex());
    if (auto st = copy_text_to_clipboard(deps.app, joined); !st) return st;
    paste_into_previous_window(deps);
    return {};
  }

  std::vector<std::string> paths;
  {
    auto guard = lock_library(library);
    if (!guard) return std::move(guard).take_error();
    // Unknown ids are skipped; not-found is returned only when none of the ids is found.
    for (const auto& id : ids) {
      if (const Record* shot = find_shot((*guard)->shots, id)) paths.push_back(shot->path);
    }
  }
  if (paths.empty()) return not_found_error();
  std::lock_guard one_paste(paste_mutex());
  // A clipboard failure stops partway through, and the images before it have already been pasted.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto st = copy_image_to_clipboard(deps.app, paths[i]); !st) return st;
    if (i == 0) {
      paste_into_previous_window(deps);
    } else {
      // The quick window is hidden already.
      focus_window(deps, remembered_target());
      send_ctrl_v(deps);
    }
    deps.sleep(kBetweenImages);
  }
  return {};
}

}  // namespace mir
