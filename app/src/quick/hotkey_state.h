// The quick-paste hotkey as the process knows it: the text last registered
// (shown by the tray and `quick_status`) and the last registration error.
// Process-wide, each behind its own lock; any thread.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace mir {

inline constexpr const char* kDefaultHotkey = "Ctrl+Alt+V";

struct HotkeyStatus {
  std::string hotkey;
  bool ok = true;
  std::optional<std::string> error;
};
OrderedJson hotkey_status_json(const HotkeyStatus& s);

void set_current_hotkey(std::string hotkey);
// The stored text, or "Ctrl+Alt+V" when none (or an empty one) is stored.
std::string current_hotkey();
// None clears the error.
void set_hotkey_error(std::optional<std::string> error);
std::optional<std::string> hotkey_error();

// {hotkey, ok: no error stored, error}.
HotkeyStatus hotkey_status();

// While the page's hotkey recorder listens the grab is let go: none when it is
// not, else whether the hotkey was grabbed when the pause began.
void set_hotkey_pause(std::optional<bool> held);
std::optional<bool> hotkey_pause();

}  // namespace mir
