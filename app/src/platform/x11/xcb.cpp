/*
 * Implements the XCB connection wrapper. It opens the display named by DISPLAY, picks the screen,
 * interns atoms and makes a private window that receives property-change events. It waits for
 * events with or without a deadline, reads whole properties, and maps keysyms to keycodes and
 * modifier bits. Each request is answered before its method returns, and a failed reply becomes
 * none, 0 or an empty result.
 */
#include "platform/x11/xcb.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace mir::x11 {

namespace {

constexpr const char* kErrorNames[] = {"Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap",
                                       "BadAtom",   "BadCursor",  "BadFont",     "BadMatch",    "BadDrawable",
                                       "BadAccess", "BadAlloc",   "BadColormap", "BadGContext", "BadIDChoice",
                                       "BadName",   "BadLength",  "BadImplementation"};

}  // namespace

std::string error_text(const xcb_generic_error_t& e) {
  // Codes 0 to 17 are named from the table and others read "X error": code 10 with major code 33
  // gives "BadAccess (X error 10, request 33)".
  const char* name = e.error_code < std::size(kErrorNames) ? kErrorNames[e.error_code] : "X error";
  return fmt::format("{} (X error {}, request {})", name, e.error_code, e.major_code);
}

Result<std::unique_ptr<Connection>> Connection::open() {
  const char* display = std::getenv("DISPLAY");
  // DISPLAY is checked first to give a readable reason; xcb_connect with a null name reads it
  // itself and sets screen_number from it.
  if (!display || !*display) return err("no X display: DISPLAY is not set (a Wayland session without XWayland?)");
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns a connection object even on failure, so failure is read from its error
  // state and the object is still disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return err(fmt::format("cannot open the X display \"{}\"", display));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Walks to the screen the display name picked; a number beyond the list leaves rem at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return err(fmt::format("the X display \"{}\" has no screen {}", display, screen_number));
  }
  return std::unique_ptr<Connection>(new Connection(c, it.data));
}

Connection::~Connection() { xcb_disconnect(c_); }

xcb_atom_t Connection::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookie, nullptr));
  return r ? r->atom : XCB_NONE;
}

xcb_window_t Connection::make_window() {
  xcb_window_t w = xcb_generate_id(c_);
  // Values follow mask-bit order: override-redirect is on, so no window manager manages the
  // window, and the property-change events reach this connection.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_flush(c_);
  return w;
}

Event Connection::wait_event(Clock::time_point deadline) {
  for (;;) {
    // Queued events are returned before the connection state or the deadline is checked.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) return Event(e);
    if (broken()) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

Event Connection::wait_event() { return Event(xcb_wait_for_event(c_)); }

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, bool remove) {
  // Asked for in full: the length is in 32-bit units.
  auto cookie = xcb_get_property(c_, remove ? 1 : 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_, cookie, nullptr));
  // A type of None means the property is unset; with `remove`, the server deletes it once it has
  // been read.
  if (!r || r->type == XCB_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  const int n = xcb_get_property_value_length(r.get());
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), n > 0 ? static_cast<std::size_t>(n) : 0);
  return p;
}

std::optional<std::uint32_t> Connection::cardinal(xcb_window_t window, xcb_atom_t name) {
  auto p = property(window, name);
  if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
  std::uint32_t v;
  std::memcpy(&v, p->bytes.data(), 4);
  return v;
}

std::vector<xcb_keycode_t> Connection::keycodes(xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const xcb_keycode_t first = setup->min_keycode;
  // Covers the whole keycode range: 8 to 255 gives 248 keycodes.
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto cookie = xcb_get_keyboard_mapping(c_, first, count);
  Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(c_, cookie, nullptr));
  std::vector<xcb_keycode_t> out;
  if (!r) return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
  // The reply holds keysyms_per_keycode entries per keycode; row k belongs to keycode first + k.
  const int per = r->keysyms_per_keycode;
  for (int k = 0; k < count; ++k) {
    // The first group's unshifted and shifted keysyms.
    for (int col = 0; col < std::min(per, 2); ++col) {
      if (syms[k * per + col] == keysym) {
        out.push_back(static_cast<xcb_keycode_t>(first + k));
        break;
      }
    }
  }
  return out;
}

std::uint16_t Connection::modifier_mask(xcb_keysym_t keysym) {
  const auto codes = keycodes(keysym);
  if (codes.empty()) return 0;
  Reply<xcb_get_modifier_mapping_reply_t> r(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
  if (!r) return 0;
  const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(r.get());
  const int per = r->keycodes_per_modifier;
  // Modifier rows come in X order Shift, Lock, Control, Mod1 to Mod5; the first row holding one of
  // the keycodes decides, so a hit in row 4 gives 0x10.
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < per; ++i) {
      for (xcb_keycode_t code : codes) {
        if (map[mod * per + i] == code) return static_cast<std::uint16_t>(1u << mod);
      }
    }
  }
  return 0;
}

}  // namespace mir::x11
