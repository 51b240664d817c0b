// The fixed description the desktop layer needs before the first window opens:
// identity, window "main" (window "quick" is described by quick/), the operations the page may ask of its window, the
// embedded page files and the window icon. Built once at start, on a thread of
// its own with an 8 MiB stack; nothing changes it afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop_spec.h"

namespace mir {

inline constexpr std::string_view kProductName = "Mirelanta";
inline constexpr std::string_view kAppVersion = MIRELANTA_VERSION;
inline constexpr std::string_view kAppIdentifier = "media.tavimoro.mirelanta";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::size_t kContextStackBytes = 8'388'608;

// The desktop layer's description plus the program's identity.
struct AppContext : DesktopSpec {
  std::string product;
  std::string identifier;
};

Result<AppContext> build_app_context(PageFiles files);

// Runs `fn` on a new thread with a stack of `bytes` and waits for it. Fails
// with "unable to create thread with 8MiB stack: <system error>" when the
// thread cannot be made.
Status run_on_big_stack(std::size_t bytes, const std::function<void()>& fn);

}  // namespace mir
