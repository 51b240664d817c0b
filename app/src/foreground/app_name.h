// A short, human name for the application in front: a fixed name for
// well-known programs, the program's own file name with a capital first letter
// otherwise, and "Інше" when nothing can be found out. Stored as the `app` of
// clipboard shots and shown as the target of a paste.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foreground.h"

namespace mir {

inline constexpr std::string_view kOtherApp = "Інше";

// The display name of a process image path. `title` gives the window's title,
// which names the application for the system's application frame host.
std::string app_name_for_image(std::string_view image_path, const std::function<std::string()>& title);

// The executable of a running process; none when it cannot be read.
std::optional<std::string> process_image_path(std::int64_t pid);

// The window in front, 0 when there is none or it is hidden: a window
// manager may go on naming the active window after it was unmapped.
NativeWindow foreground_window(ForegroundWindows* windows);

// Never empty; "Інше" without a desktop (null), a shown window in front or a
// readable process.
std::string foreground_app_name(ForegroundWindows* windows);

}  // namespace mir
