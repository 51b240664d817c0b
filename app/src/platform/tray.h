// The icon in the desktop's notification area with its one menu. Created once;
// its items are found again by id. Every call, and every handler, runs on the
// main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace mir {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // what a choice of the entry hands back
  std::string text;
  bool checked = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;  // in display order
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { None, Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::None;
  bool up = false;  // for a click: the button went up (released)
};

struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// A created icon. A check entry shows only what `set_checked` last set: a
// choice of it reaches `on_menu` without changing its mark.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_text(std::string_view id, std::string_view text) = 0;
  virtual Status set_checked(std::string_view id, bool checked) = 0;
  virtual Status set_tooltip(std::string_view text) = 0;
  // Whether the desktop shows the icon now: a host for status items holds it,
  // or a system tray has embedded its stand-in. Asked at the moment it matters,
  // as a panel may come or go while the program runs.
  virtual bool shown() = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The icon carries the application's default window icon when it has one;
  // the menu opens on a right click only, where the desktop lets the program
  // decide.
  virtual Result<std::unique_ptr<TrayIcon>> create_icon(const TraySpec& spec,
                                                        TrayHandlers handlers) = 0;
};

}  // namespace mir
