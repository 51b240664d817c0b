/*
 * Gives the rest of the program the desktop's windows and keyboard over one XCB connection. The
 * constructor interns every atom and looks up the modifier, Control and V keycodes once. Every
 * public method then takes the mutex, so calls from several threads are served one at a time on
 * the shared connection. Window questions read EWMH or ICCCM properties, and fall back to the
 * input focus and the window tree when no window manager announces itself. Activation carries a
 * server timestamp, got by changing a property of a private window and waiting for its notify
 * event. Key strokes go out through XTest and end with a round trip.
 */
#include "platform/x11/desktop.h"

#include <xcb/xtest.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/x11/xcb.h"

namespace mir {

namespace {

using namespace std::chrono_literals;
using x11::Clock;

// WM_STATE's first value is compared with this in is_minimized to detect an iconified window.
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kSourcePager = 2;  // EWMH source indication of a tool acting for the user

// A Key with up to two keysyms that produce it; a zero keysym marks an unused slot, which the
// constructor skips.
struct ModifierKeys {
  Key key;
  xcb_keysym_t syms[2];
};
// Order matters: held_modifiers reports keys in this order, and the constructor takes the Control
// entry by index 4.
constexpr ModifierKeys kModifiers[] = {
    {Key::Shift, {0xffe1, 0xffe2}},      // Shift_L, Shift_R
    {Key::Alt, {0xffe9, 0xffea}},        // Alt_L, Alt_R
    {Key::SuperLeft, {0xffeb, 0}},       // Super_L
    {Key::SuperRight, {0xffec, 0}},      // Super_R
    {Key::Control, {0xffe3, 0xffe4}},    // Control_L, Control_R
};
constexpr xcb_keysym_t kV = 0x76;

class X11Desktop : public ForegroundWindows, public KeyInput {
 public:
  explicit X11Desktop(std::unique_ptr<x11::Connection> x) : x_(std::move(x)) {
    window_ = x_->make_window();
    active_ = x_->atom("_NET_ACTIVE_WINDOW");
    wm_check_ = x_->atom("_NET_SUPPORTING_WM_CHECK");
    pid_ = x_->atom("_NET_WM_PID");
    net_name_ = x_->atom("_NET_WM_NAME");
    utf8_ = x_->atom("UTF8_STRING");
    wm_state_ = x_->atom("WM_STATE");
    net_state_ = x_->atom("_NET_WM_STATE");
    hidden_ = x_->atom("_NET_WM_STATE_HIDDEN");
    stamp_ = x_->atom("_MIRELANTA_STAMP");
    // Collects every keycode of every keysym of each modifier, so one Key can yield several pairs,
    // for example one for each Shift key.
    for (const auto& m : kModifiers) {
      for (xcb_keysym_t s : m.syms) {
        if (!s) continue;
        for (xcb_keycode_t code : x_->keycodes(s)) modifier_codes_.push_back({m.key, code});
      }
    }
    // A single Control keycode and a single V keycode for sent strokes; 0 when the map has no such
    // key, and send then skips that stroke.
    auto control = x_->keycodes(kModifiers[4].syms[0]);
    auto v = x_->keycodes(kV);
    control_ = control.empty() ? 0 : control.front();
    v_ = v.empty() ? 0 : v.front();
    // Without XTest, send does nothing and open_x11_desktop hands out no KeyInput.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x_->get(), &xcb_test_id);
    has_xtest_ = ext && ext->present;
  }

  bool has_xtest() const { return has_xtest_; }

  // ---- ForegroundWindows ---------------------------------------------------

  NativeWindow active_window() override {
    std::lock_guard lock(mutex_);
    if (has_window_manager()) {
      // A missing or zero _NET_ACTIVE_WINDOW falls through to the focus-based search.
      if (auto w = x_->cardinal(x_->root(), active_); w && *w) return *w;
    }
    return focus_top_level();
  }

  std::optional<std::int64_t> window_pid(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    auto pid = x_->cardinal(as_x(window), pid_);
    if (!pid) return std::nullopt;
    return static_cast<std::int64_t>(*pid);
  }

  std::string window_title(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    // _NET_WM_NAME counts only when typed UTF8_STRING; otherwise WM_NAME with 8-bit format is
    // returned as raw bytes, else an empty string.
    if (auto p = x_->property(as_x(window), net_name_); p && p->type == utf8_) return p->bytes;
    if (auto p = x_->property(as_x(window), XCB_ATOM_WM_NAME); p && p->format == 8) return p->bytes;
    return {};
  }

  bool is_window(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    return attributes(window) != nullptr;
  }

  bool is_shown(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    // Viewable: the window and every ancestor (a window manager's frame) mapped.
    auto r = attributes(window);
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  bool is_minimized(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    // Either sign is enough: the iconic state in WM_STATE, or _NET_WM_STATE_HIDDEN among the EWMH
    // states.
    if (auto state = x_->cardinal(as_x(window), wm_state_); state && *state == kIconicState) return true;
    if (auto p = x_->property(as_x(window), net_state_); p && p->format == 32) {
      // The property is a list of 32-bit atoms: 12 bytes hold three, read at offsets 0, 4 and 8,
      // and a trailing partial atom is ignored.
      for (std::size_t i = 0; i + 4 <= p->bytes.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, p->bytes.data() + i, 4);
        if (a == hidden_) return true;
      }
    }
    return false;
  }

  void restore(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    xcb_map_window(x_->get(), as_x(window));  // a mapped iconic window is de-iconified
    xcb_flush(x_->get());
  }

  void activate(NativeWindow window) override {
    std::lock_guard lock(mutex_);
    xcb_connection_t* c = x_->get();
    // Taken before either branch, since both send this timestamp; it is XCB_CURRENT_TIME when no
    // notify arrived within a second.
    const std::uint32_t time = server_time();
    if (has_window_manager()) {
      // Sent to the root with the substructure masks so that the window manager, which selects
      // them, receives it; data32[0] names a pager as the source and data32[1] carries the
      // timestamp.
      xcb_client_message_event_t m{};
      m.response_type = XCB_CLIENT_MESSAGE;
      m.format = 32;
      m.window = as_x(window);
      m.type = active_;
      m.data.data32[0] = kSourcePager;
      m.data.data32[1] = time;
      xcb_send_event(c, 0, x_->root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&m));
    } else {
      // Without a window manager the window is raised and focused directly; the focus reverts to
      // its parent if the window becomes unviewable.
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, as_x(window), XCB_CONFIG_WINDOW_STACK_MODE, &above);
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, as_x(window), time);
    }
    xcb_flush(c);
  }

  // ---- KeyInput ------------------------------------------------------------

  std::vector<Key> held_modifiers() override {
    std::lock_guard lock(mutex_);
    // One snapshot of all 256 key bits serves every check.
    const auto down = keys_down();
    std::vector<Key> held;
    // A modifier is listed once even when both its left and right keys are down; the break stops
    // at its first down keycode.
    for (const auto& m : kModifiers) {
      for (const auto& [key, code] : modifier_codes_) {
        if (key == m.key && is_down(down, code)) {
          held.push_back(m.key);
          break;
        }
      }
    }
    return held;
  }

  void send(const std::vector<KeyStroke>& strokes) override {
    std::lock_guard lock(mutex_);
    if (!has_xtest_) return;
    xcb_connection_t* c = x_->get();
    // The snapshot predates every fake input of this call.
    const auto down = keys_down();
    for (const KeyStroke& s : strokes) {
      const std::uint8_t type = s.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
      // V and a Control press use the single keycodes found in the constructor; a Control release
      // goes through the loop below instead, so it can also lift any Control key the user holds.
      if (s.key == Key::V || (s.key == Key::Control && s.down)) {
        const xcb_keycode_t code = s.key == Key::V ? v_ : control_;
        if (code) xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        continue;
      }
      // Every key of a released modifier that is down, or the one we pressed.
      for (const auto& [key, code] : modifier_codes_) {
        // control_ is matched even though a press sent earlier in this call is missing from the
        // snapshot; other modifiers are sent only for keys that were already down.
        if (key == s.key && (is_down(down, code) || (key == Key::Control && code == control_))) {
          xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
      }
    }
    // A round trip: the server has taken every stroke when this returns.
    x11::Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

 private:
  static xcb_window_t as_x(NativeWindow w) { return static_cast<xcb_window_t>(w); }

  // Null when the request fails, for example for a destroyed window.
  x11::Reply<xcb_get_window_attributes_reply_t> attributes(NativeWindow window) {
    xcb_connection_t* c = x_->get();
    return x11::Reply<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, as_x(window)), nullptr));
  }

  // A window manager counts as present when the root names a nonzero _NET_SUPPORTING_WM_CHECK
  // window.
  bool has_window_manager() {
    auto check = x_->cardinal(x_->root(), wm_check_);
    return check && *check != 0;
  }

  // The top-level window that holds the input focus, without a window manager.
  NativeWindow focus_top_level() {
    xcb_connection_t* c = x_->get();
    x11::Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // A focus of None, PointerRoot or the root has no top-level to name, so 0 is returned.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x_->root()) {
      return 0;
    }
    xcb_window_t w = focus->focus;
    // Climbs parents until the next one is the root or none, and returns that window. A failed
    // query, or more than 64 levels, answers 0.
    for (int depth = 0; depth < 64; ++depth) {
      x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
      if (!tree) return 0;
      if (tree->parent == tree->root || tree->parent == XCB_NONE) return w;
      w = tree->parent;
    }
    return 0;
  }

  // The server's current time: the time of a change to a property of our own.
  std::uint32_t server_time() {
    xcb_connection_t* c = x_->get();
    // Appending zero bytes leaves the value unchanged but still produces a PropertyNotify stamped
    // with the server time; the private window selects property changes, so the event arrives on
    // this connection.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, stamp_, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    const auto deadline = Clock::now() + 1s;
    // Other events read here are dropped; after one second without the matching notify, the
    // current-time value is returned.
    while (x11::Event e = x_->wait_event(deadline)) {
      if (x11::event_type(e.get()) != XCB_PROPERTY_NOTIFY) continue;
      auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
      if (p->window == window_ && p->atom == stamp_) return p->time;
    }
    return XCB_CURRENT_TIME;
  }

  using KeyMap = std::array<std::uint8_t, 32>;
  // Zeroed when the query fails, so every key then reads as up.
  KeyMap keys_down() {
    xcb_connection_t* c = x_->get();
    KeyMap map{};
    x11::Reply<xcb_query_keymap_reply_t> r(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (r) std::memcpy(map.data(), r->keys, map.size());
    return map;
  }
  // Tests bit code % 8 of byte code / 8: keycode 38 is bit 6 of byte 4.
  static bool is_down(const KeyMap& map, xcb_keycode_t code) { return (map[code / 8] >> (code % 8)) & 1; }

  std::unique_ptr<x11::Connection> x_;
  std::mutex mutex_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t active_ = XCB_NONE, wm_check_ = XCB_NONE, pid_ = XCB_NONE, net_name_ = XCB_NONE, utf8_ = XCB_NONE;
  xcb_atom_t wm_state_ = XCB_NONE, net_state_ = XCB_NONE, hidden_ = XCB_NONE, stamp_ = XCB_NONE;
  std::vector<std::pair<Key, xcb_keycode_t>> modifier_codes_;
  xcb_keycode_t control_ = 0, v_ = 0;
  bool has_xtest_ = false;
};

}  // namespace

// Empty facilities when no connection opens; otherwise one object serves as both windows and keys,
// and keys stays empty without XTest.
X11DesktopFacilities open_x11_desktop() {
  auto x = x11::Connection::open();
  if (!x) return {};
  auto desktop = std::make_shared<X11Desktop>(std::move(x).value());
  X11DesktopFacilities out;
  out.windows = desktop;
  if (desktop->has_xtest()) out.keys = desktop;
  return out;
}

}  // namespace mir
