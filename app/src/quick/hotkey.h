// The quick-paste hotkey: its text form, registering it at start and changing
// it from the page. The registered text and the last registration error live
// in hotkey_state.h; the keys are grabbed through the Hotkeys facility.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "library/state.h"
#include "quick/hotkey_state.h"

namespace mir {

class EventSink;
class Hotkeys;

// "Ctrl", "Alt", "Shift" (those present, in this order) and one key: an
// upper-case ASCII letter or digit, "F1"–"F12" (as written: "f05" gives
// "F05") or "Space", joined by "+". None for a text that is not a hotkey: no
// key, two keys, an unknown part, or neither Ctrl nor Alt.
std::optional<std::string> normalize_hotkey(std::string_view text);

// At start: the stored `quick_hotkey` normalised ("Ctrl+Alt+V" when it is not
// a hotkey) becomes the current hotkey and is registered; a refusal is logged
// and kept as the error "ERR:hotkey|<hotkey>". The settings are not rewritten.
void register_quick_hotkey_at_start(Hotkeys* hotkeys, const SharedLibrary& library);

// Command `set_hotkey`: registers the new hotkey instead of the old one, saves
// it and sends {quick_hotkey} as "settings-changed". "ERR:hotkey_bad|<text>"
// for a text that is not a hotkey, "ERR:hotkey_busy|<hotkey>" when the desktop
// refuses it (the old one then stays registered).
Result<HotkeyStatus> set_hotkey(Hotkeys* hotkeys, const SharedLibrary& library, EventSink& events,
                                std::string_view hotkey);

// Command `pause_hotkey`: while the page's recorder listens the grab is let go,
// so every key reaches the page, the current hotkey too; afterwards it is
// grabbed again. A hotkey set meanwhile ends the pause, as it is grabbed then.
// One that cannot be grabbed again is logged and kept as "ERR:hotkey|<hotkey>".
HotkeyStatus pause_quick_hotkey(Hotkeys* hotkeys, bool paused);

}  // namespace mir
