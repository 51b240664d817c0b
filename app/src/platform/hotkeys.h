// Global hotkeys: a key combination grabbed for the whole desktop. Implemented
// on X11 (platform/x11); faked in tests. Registering and unregistering are made
// on the main thread and are complete when they return; the handler is called
// on the main thread for every press and release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

// A parsed accelerator: modifiers and one key.
struct Accelerator {
  bool ctrl = false, alt = false, shift = false;
  enum class Kind { Character, Function, Space } kind = Kind::Character;
  char character = 0;  // 'A'–'Z', '0'–'9'
  int function = 0;    // 1–24 for F1–F24
  bool operator==(const Accelerator&) const = default;
};

// "Ctrl+Alt+V", "ctrl + shift + f05", "Alt+Space": modifiers Ctrl (or Control),
// Alt and Shift in any order and letter case, then one key. An error text for
// anything else.
Result<Accelerator> parse_accelerator(std::string_view text);

// Key auto-repeat while a hotkey is held gives more presses, each after a
// release of the same server time unless the server is told to leave those
// out. Only a press after a real release counts.
class KeyRepeatFilter {
 public:
  // True for a real press.
  bool press(std::uint32_t time) {
    const bool repeat = down_ || (released_ && time == release_time_);
    down_ = true;
    return !repeat;
  }
  bool down() const { return down_; }
  void release(std::uint32_t time) {
    down_ = false;
    released_ = true;
    release_time_ = time;
  }

 private:
  bool down_ = false, released_ = false;
  std::uint32_t release_time_ = 0;
};

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Grabs the accelerator; an error text when it cannot be parsed or another
  // program holds it.
  virtual Status register_hotkey(std::string_view accelerator) = 0;
  virtual Status unregister_hotkey(std::string_view accelerator) = 0;
  // (the accelerator as registered, pressed or released)
  virtual void set_handler(std::function<void(const std::string&, bool pressed)> handler) = 0;
};

}  // namespace mir
