// Opening things with the desktop: the default handler of a URI, and showing a
// file selected in the file manager. Never a shell string.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace mir {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Open a URI (file://, mailto:) with the desktop's default handler.
  virtual Status open_uri(std::string_view uri) = 0;
  // Show `path` selected in the file manager (or its folder when that cannot be done).
  virtual Status reveal(std::string_view path) = 0;
};

}  // namespace mir
