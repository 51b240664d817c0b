/*
 * Turns hotkey text into one canonical form and keeps the process-wide hotkey state of
 * hotkey_state.h in step with what the Hotkeys facility has actually grabbed. At start the stored
 * setting is registered. set_hotkey swaps the grab first and only then records the new text,
 * clears the error and the pause, saves the settings and emits "settings-changed".
 * pause_quick_hotkey lets the grab go and remembers whether it was held, so that the end of the
 * pause knows whether to grab again. A null Hotkeys pointer makes every registration here fail
 * with kNoHotkeys.
 */
#include "quick/hotkey.h"

#include <fmt/format.h>

#include <vector>

#include "common/json.h"
#include "common/unicode.h"
#include "library/paths.h"
#include "library/settings.h"
#include "platform/event_sink.h"
#include "platform/hotkeys.h"

namespace mir {

namespace {

// The refusal text used when no Hotkeys facility exists; callers log it and store it as the hotkey
// error.
constexpr std::string_view kNoHotkeys = "no global hotkeys on this desktop (no X display)";

// True for "F" followed by digits whose value is 1 to 12, with leading zeros allowed: "F05" and
// "F0012" pass, while "F0" and "F13" fail.
bool is_function_key(std::string_view upper) {
  if (upper.size() < 2 || upper[0] != 'F') return false;
  unsigned value = 0;
  for (char c : upper.substr(1)) {
    if (c < '0' || c > '9') return false;
    // The value saturates at 100, so a long run of digits cannot overflow: "F99999999999" stays at
    // 100 and is rejected.
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 100u);
  }
  return value >= 1 && value <= 12;
}

// With no facility this is the same failure a busy key gives, so callers log it and store the
// error the same way.
Status register_on(Hotkeys* hotkeys, std::string_view hotkey) {
  if (!hotkeys) return err(std::string(kNoHotkeys));
  return hotkeys->register_hotkey(hotkey);
}

}  // namespace

// Splits on '+', trims and lower-cases each part, and skips empty parts, so "ctrl + alt + f5"
// gives "Ctrl+Alt+F5". Repeated modifiers are harmless: "ctrl+ctrl+v" gives "Ctrl+V". Empty text
// yields no key and so none.
std::optional<std::string> normalize_hotkey(std::string_view text) {
  bool ctrl = false, alt = false, shift = false;
  std::optional<std::string> key;
  std::size_t start = 0;
  // Uses "<=" so that the part after the last '+' is also read; once that part is read, start
  // becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string part = lower_full(trim_white(text.substr(start, plus - start)));
    start = plus + 1;
    if (part.empty()) continue;
    if (part == "ctrl" || part == "control") {
      ctrl = true;
    } else if (part == "alt") {
      alt = true;
    } else if (part == "shift") {
      shift = true;
    } else {
      // A second non-modifier part rejects the whole text, so "Ctrl+A+B" gives none.
      if (key) return std::nullopt;
      std::string upper = upper_full(part);
      // Only a single ASCII letter or digit counts; a multi-byte upper-case result is not one
      // character here.
      const bool one_char = upper.size() == 1 && ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'));
      if (upper == "SPACE") {
        upper = "Space";
      } else if (!one_char && !is_function_key(upper)) {
        return std::nullopt;
      }
      key = std::move(upper);
    }
  }
  // Shift alone is not enough: "Shift+A" gives none, while "Alt+Shift+A" gives "Alt+Shift+A".
  if (!key || (!ctrl && !alt)) return std::nullopt;
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + *key;
}

void register_quick_hotkey_at_start(Hotkeys* hotkeys, const SharedLibrary& library) {
  std::string stored;
  // A poisoned library lock leaves `stored` empty, which does not normalise, so the default hotkey
  // is used.
  if (auto guard = lock_library(library)) stored = (*guard)->settings.quick_hotkey;
  const std::string hotkey = normalize_hotkey(stored).value_or(std::string(kDefaultHotkey));
  set_current_hotkey(hotkey);
  // The hotkey stays current even when refused; the stored error makes hotkey_status report ok
  // false.
  if (auto st = register_on(hotkeys, hotkey); !st) {
    append_ocr_log(fmt::format("Клавішу {} уже зайняла інша програма ({})", hotkey, st.error()));
    set_hotkey_error("ERR:hotkey|" + hotkey);
  }
}

Result<HotkeyStatus> set_hotkey(Hotkeys* hotkeys, const SharedLibrary& library, EventSink& events,
                                std::string_view hotkey) {
  const auto wanted = normalize_hotkey(hotkey);
  if (!wanted) return err("ERR:hotkey_bad|" + std::string(hotkey));
  const std::string old = current_hotkey();
  // While the recorder listens nothing is grabbed, and a refusal leaves it so:
  // the end of the pause takes the old hotkey back.
  const bool old_grabbed = hotkey_status().ok && !hotkey_pause();

  // When the same hotkey is already grabbed, nothing is re-registered. When it is not grabbed,
  // because of an error or a pause, even the same text is registered again.
  if (*wanted != old || !old_grabbed) {
    if (old_grabbed && hotkeys) (void)hotkeys->unregister_hotkey(old);
    if (auto st = register_on(hotkeys, *wanted); !st) {
      append_ocr_log(fmt::format("Клавішу {} не вдалося зайняти ({})", *wanted, st.error()));
      // The old hotkey is restored only if it was grabbed and differs from the new one. If the
      // restore is also refused, the error is stored. During a pause nothing is touched, so the
      // end of the pause re-grabs the old key.
      if (old_grabbed && old != *wanted && !register_on(hotkeys, old)) {
        // Neither hotkey is grabbed now: the status must not say ok.
        set_hotkey_error("ERR:hotkey|" + old);
      }
      return err("ERR:hotkey_busy|" + *wanted);
    }
  }
  // The state changes only after a successful grab. Clearing the pause means a later
  // pause_quick_hotkey(false) finds no pause and does not grab a second time.
  set_current_hotkey(*wanted);
  set_hotkey_error(std::nullopt);
  set_hotkey_pause(std::nullopt);

  {
    auto guard = lock_library(library);
    // A lock or save failure is returned while the new hotkey stays grabbed and current.
    if (!guard) return std::move(guard).take_error();
    (*guard)->settings.quick_hotkey = *wanted;
    if (auto st = save_settings(**guard); !st) return std::move(st).take_error();
  }
  Json payload = Json::object();
  payload["quick_hotkey"] = *wanted;
  (void)events.emit("settings-changed", dump_compact(payload));
  return hotkey_status();
}

// Pausing twice does not nest, because the second call finds a pause already set. `held` is false
// when there is no facility or an error is stored, so resuming then grabs nothing.
HotkeyStatus pause_quick_hotkey(Hotkeys* hotkeys, bool paused) {
  const auto pause = hotkey_pause();
  if (paused && !pause) {
    const bool held = hotkeys && hotkey_status().ok;
    if (held) (void)hotkeys->unregister_hotkey(current_hotkey());
    set_hotkey_pause(held);
  } else if (!paused && pause) {
    // The pause is cleared before the re-grab, so the returned status reflects the outcome of the
    // re-grab.
    set_hotkey_pause(std::nullopt);
    const std::string hotkey = current_hotkey();
    if (*pause) {
      if (auto st = register_on(hotkeys, hotkey); !st) {
        append_ocr_log(fmt::format("Клавішу {} уже зайняла інша програма ({})", hotkey, st.error()));
        set_hotkey_error("ERR:hotkey|" + hotkey);
      }
    }
  }
  return hotkey_status();
}

}  // namespace mir
