/*
 * Formats the runtime WebKitGTK version from its three version getters as major.minor.micro.
 */
#include "platform/gtk/web_engine.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

namespace mir {

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace mir
