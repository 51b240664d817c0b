// Global hotkeys on X11: a passive key grab on the root window for the key
// with its modifiers, with and without Caps Lock and Num Lock. Its own
// connection and thread; presses are handed to the main thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/hotkeys.h"

namespace mir {

// Never fails: without an X display every registration answers the reason.
// `post_to_main` runs a function on the main thread.
std::shared_ptr<Hotkeys> open_x11_hotkeys(std::function<void(std::function<void()>)> post_to_main);

}  // namespace mir
