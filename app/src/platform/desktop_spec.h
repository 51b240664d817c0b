// What the desktop layer needs before the first window opens: the version the
// page is told, window "main", the operations the page may ask of its window,
// the embedded page files and the window icon.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/page_files.h"
#include "platform/window_spec.h"

namespace mir {

// What the page may ask of the desktop layer besides the program's commands.
struct Permissions {
  std::string identifier;
  std::string description;
  std::set<std::string, std::less<>> windows;
  std::set<std::string, std::less<>> operations;
  bool allows(std::string_view window, std::string_view operation) const {
    return windows.count(window) && operations.count(operation);
  }
};

struct DesktopSpec {
  std::string version;
  WindowSpec main;
  Permissions permissions;
  PageFiles page_files;
  std::string icon_png;  // the default window icon; empty when the page has none
};

}  // namespace mir
