// The desktop's top-level windows as the paste and the application name need
// them: the window in front, its process and title, bringing it forward.
// Implemented on X11 with EWMH (platform/x11); faked in tests. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mir {

using NativeWindow = std::uint64_t;  // 0: none

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // The window in front; 0 when none can be found.
  virtual NativeWindow active_window() = 0;
  virtual std::optional<std::int64_t> window_pid(NativeWindow window) = 0;
  // UTF-8; empty when it has none.
  virtual std::string window_title(NativeWindow window) = 0;
  // Still a window of the desktop.
  virtual bool is_window(NativeWindow window) = 0;
  // On the screen: neither unmapped, withdrawn nor iconified.
  virtual bool is_shown(NativeWindow window) = 0;
  virtual bool is_minimized(NativeWindow window) = 0;
  virtual void restore(NativeWindow window) = 0;
  // Asks for the window to be brought to the front and focused.
  virtual void activate(NativeWindow window) = 0;
};

}  // namespace mir
