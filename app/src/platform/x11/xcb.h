// Small RAII pieces over XCB for the threads that talk to the X server on a
// connection of their own (clipboard, owner, hotkeys, pasting). XCB reports
// each request's error to its caller, so no process-wide error handler is
// involved. Kept apart from Xlib and GTK.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace mir::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = Reply<xcb_generic_event_t>;

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  // The display named by DISPLAY; an error text when there is none.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_screen_t* screen() const { return screen_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  xcb_atom_t atom(std::string_view name);
  // An unmapped 1 × 1 window that receives property changes.
  xcb_window_t make_window();

  // The next event, waiting until `deadline`; none on time-out or a broken connection.
  Event wait_event(Clock::time_point deadline);
  // The next event, waiting as long as it takes; none when the connection broke.
  Event wait_event();

  // A window property as raw bytes (whole), its type and format; none when unset.
  struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool remove = false);
  // A 32-bit property's first value.
  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name);

  // The keycodes that give `keysym` in the current keyboard map.
  std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym);
  // The modifier bit (1 << index) whose keys include one giving `keysym`; 0 when none.
  std::uint16_t modifier_mask(xcb_keysym_t keysym);

 private:
  explicit Connection(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// "BadAccess (request 33)" and the like.
std::string error_text(const xcb_generic_error_t& e);

inline std::uint8_t event_type(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

}  // namespace mir::x11
