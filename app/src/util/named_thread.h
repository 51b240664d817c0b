// Background threads: named for the debugger and `top` (at most 15 bytes),
// detached, with every exception caught at the top so that a failure ends the
// thread's own work only (a held library lock is poisoned on the way out).
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace mir {

// Starts `body` on a new detached thread named `name`; the system's error when
// no thread can be started.
Status start_named_thread(std::string name, std::function<void()> body);

// Puts the calling thread below the desktop's own work (as the recognition
// engine's processes run), for bulk work that holds no lock the window waits
// for: with every core busy, the window still gets its frames. Best effort.
void run_below_desktop();

}  // namespace mir
