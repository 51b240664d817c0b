// Opening things with the desktop: the default handler of a URI, and showing a
// file selected in the file manager. Never a shell string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mir {

// Why the desktop did not take something: no program is set for it, the
// desktop cannot do it here, or the program set for it did not start.
// `reason` is the system's own text, for the log; the page says `why` in its
// own words.
struct LaunchFailure {
  enum class Why { NoProgram, Unsupported, Failed };
  Why why = Why::Failed;
  std::string reason;
};

// Nothing once the desktop has taken it (whether the program then shows
// anything is not observed).
using LaunchResult = std::optional<LaunchFailure>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Open a URI (file://, mailto:) with the desktop's default handler.
  [[nodiscard]] virtual LaunchResult open_uri(std::string_view uri) = 0;
  // Show `path` selected in the file manager (or its folder when that cannot be done).
  [[nodiscard]] virtual LaunchResult reveal(std::string_view path) = 0;
};

}  // namespace mir
