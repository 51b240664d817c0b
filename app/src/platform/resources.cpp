/*
 * Returns the folder of the running executable, read from the /proc/self/exe link.
 */
#include "platform/resources.h"

namespace mir {

std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace mir
