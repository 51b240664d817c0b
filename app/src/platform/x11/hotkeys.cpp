/*
 * Grabs global key combinations on the root window over its own XCB connection and reports their
 * presses and releases to a handler on the main thread. Each accelerator text becomes one keycode
 * and a modifier mask. It is grabbed once for each Caps Lock and Num Lock combination, so those
 * locks do not block it. A detached listener thread reads key events and looks up the grab in a
 * map that it shares, under the mutex, with the registering thread. It filters auto-repeat and
 * posts the handler call through post_. Without a connection the object only answers the opening
 * error.
 */
#include "platform/x11/hotkeys.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/x11/xcb.h"

namespace mir {

namespace {

constexpr xcb_keysym_t kSpace = 0x20, kF1 = 0xffbe, kNumLock = 0xff7f, kAltL = 0xffe9, kAltR = 0xffea;

xcb_keysym_t keysym_of(const Accelerator& a) {
  switch (a.kind) {
    case Accelerator::Kind::Space: return kSpace;
    // Function keys are consecutive keysyms from F1: F5 is kF1 + 4.
    case Accelerator::Kind::Function: return kF1 + static_cast<xcb_keysym_t>(a.function - 1);
    case Accelerator::Kind::Character:
      // Letters are found by their unshifted (small) keysym.
      return (a.character >= 'A' && a.character <= 'Z') ? static_cast<xcb_keysym_t>(a.character - 'A' + 'a')
                                                          : static_cast<xcb_keysym_t>(a.character);
  }
  return 0;
}

class X11Hotkeys : public Hotkeys, public std::enable_shared_from_this<X11Hotkeys> {
 public:
  X11Hotkeys(std::string open_error) : open_error_(std::move(open_error)) {}
  X11Hotkeys(std::unique_ptr<x11::Connection> x, std::function<void(std::function<void()>)> post)
      : x_(std::move(x)), post_(std::move(post)) {}

  // Must run before listening: listen builds its mask from alt_, and grabs use num_lock_ and alt_.
  // Alt is whichever modifier holds Alt_L, else Alt_R, else Mod1.
  void start() {
    num_lock_ = x_->modifier_mask(kNumLock);
    alt_ = x_->modifier_mask(kAltL);
    if (!alt_) alt_ = x_->modifier_mask(kAltR);
    if (!alt_) alt_ = XCB_MOD_MASK_1;
    // The thread holds a shared_ptr, so the object lives as long as the loop runs; the loop ends
    // when the connection breaks.
    std::thread([self = shared_from_this()] { self->listen(); }).detach();
  }

  Status register_hotkey(std::string_view text) override {
    if (!x_) return err(open_error_);
    auto grab = grab_of(text);
    if (!grab) return std::move(grab).take_error();
    xcb_connection_t* c = x_->get();
    std::vector<xcb_void_cookie_t> cookies;
    // Every variant is sent before any is checked, and the first error found sets the message.
    for (std::uint16_t locks : lock_variants()) {
      cookies.push_back(xcb_grab_key_checked(c, 1, x_->root(), grab->mods | locks, grab->key,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::string> refused;
    for (auto cookie : cookies) {
      if (x11::Reply<xcb_generic_error_t> e{xcb_request_check(c, cookie)}) {
        if (!refused) {
          refused = e->error_code == XCB_ACCESS ? "another program holds the key combination (" + x11::error_text(*e) + ")"
                                                : x11::error_text(*e);
        }
      }
    }
    // A refusal undoes all variants, so a combination ends up grabbed in every lock state or in
    // none.
    if (refused) {
      ungrab(*grab);
      return err(*refused);
    }
    std::lock_guard lock(mutex_);
    // Registering the same key and mask again replaces the entry with a fresh repeat filter.
    grabs_[{grab->key, grab->mods}] = Registered{std::string(text), {}};
    return {};
  }

  Status unregister_hotkey(std::string_view text) override {
    if (!x_) return err(open_error_);
    auto grab = grab_of(text);
    if (!grab) return std::move(grab).take_error();
    ungrab(*grab);
    std::lock_guard lock(mutex_);
    grabs_.erase({grab->key, grab->mods});
    return {};
  }

  void set_handler(std::function<void(const std::string&, bool)> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<std::function<void(const std::string&, bool)>>(std::move(handler));
  }

 private:
  struct Grab {
    xcb_keycode_t key;
    std::uint16_t mods;
  };
  struct Registered {
    std::string text;
    KeyRepeatFilter repeats;
  };

  // Two masks without a Num Lock modifier, four with one: if num_lock_ were 0x10, they would be 0,
  // 0x2, 0x10 and 0x12.
  std::vector<std::uint16_t> lock_variants() const {
    const std::uint16_t caps = XCB_MOD_MASK_LOCK;
    if (!num_lock_) return {0, caps};
    return {0, caps, num_lock_, static_cast<std::uint16_t>(caps | num_lock_)};
  }

  Result<Grab> grab_of(std::string_view text) {
    auto a = parse_accelerator(text);
    if (!a) return std::move(a).take_error();
    // Only the first keycode that gives the keysym is grabbed.
    auto codes = x_->keycodes(keysym_of(*a));
    if (codes.empty()) return err("no key of the keyboard gives " + std::string(text));
    std::uint16_t mods = 0;
    if (a->ctrl) mods |= XCB_MOD_MASK_CONTROL;
    if (a->shift) mods |= XCB_MOD_MASK_SHIFT;
    if (a->alt) mods |= alt_;
    return Grab{codes.front(), mods};
  }

  void ungrab(const Grab& g) {
    for (std::uint16_t locks : lock_variants()) xcb_ungrab_key(x_->get(), g.key, x_->root(), g.mods | locks);
    xcb_flush(x_->get());
  }

  void listen() {
    pthread_setname_np(pthread_self(), "hotkeys");
    // Lock bits are masked out of the event state, so a press with Caps Lock or Num Lock on finds
    // the entry stored with bare modifiers.
    const std::uint16_t wanted = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | alt_;
    while (x11::Event e = x_->wait_event()) {
      const std::uint8_t type = x11::event_type(e.get());
      if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
      auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e.get());
      const bool pressed = type == XCB_KEY_PRESS;
      std::vector<std::string> texts;
      std::shared_ptr<std::function<void(const std::string&, bool)>> handler;
      {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock, so a later set_handler does not affect calls
        // already posted.
        handler = handler_;
        if (pressed) {
          auto it = grabs_.find({k->detail, static_cast<std::uint16_t>(k->state & wanted)});
          if (it != grabs_.end() && it->second.repeats.press(k->time)) texts.push_back(it->second.text);
        } else {
          // The modifiers may come up first: a release is matched by its key alone.
          for (auto& [grab, registered] : grabs_) {
            // Every registered combination on this keycode that its filter holds down is released
            // and reported.
            if (grab.first != k->detail || !registered.repeats.down()) continue;
            registered.repeats.release(k->time);
            texts.push_back(registered.text);
          }
        }
      }
      if (!handler) continue;
      for (auto& text : texts) post_([handler, text, pressed] { (*handler)(text, pressed); });
    }
  }

  std::string open_error_;
  std::unique_ptr<x11::Connection> x_;
  std::function<void(std::function<void()>)> post_;
  std::uint16_t num_lock_ = 0, alt_ = 0;
  std::mutex mutex_;
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, Registered> grabs_;
  std::shared_ptr<std::function<void(const std::string&, bool)>> handler_;
};

}  // namespace

std::shared_ptr<Hotkeys> open_x11_hotkeys(std::function<void(std::function<void()>)> post_to_main) {
  auto x = x11::Connection::open();
  // Without a display the object keeps the error text and starts no thread.
  if (!x) return std::make_shared<X11Hotkeys>(x.error());
  auto hotkeys = std::make_shared<X11Hotkeys>(std::move(x).value(), std::move(post_to_main));
  hotkeys->start();
  return hotkeys;
}

}  // namespace mir
