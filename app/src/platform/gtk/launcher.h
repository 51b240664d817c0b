// Launcher on GIO: the desktop's default handler for a URI, and the file
// manager's "show this item" over D-Bus (org.freedesktop.FileManager1), falling
// back to opening the containing folder. Never a shell string.
#pragma once

#include "platform/launcher.h"

namespace mir {

class GioLauncher : public Launcher {
 public:
  LaunchResult open_uri(std::string_view uri) override;
  LaunchResult reveal(std::string_view path) override;
};

}  // namespace mir
