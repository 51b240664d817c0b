/*
 * Reads the running executable through /proc/self/exe and treats it as installed only when the
 * launcher link, resolved from the program's folder, is the same file as the executable.
 */
#include "platform/install_layout.h"

#include <system_error>

namespace mir {
namespace fs = std::filesystem;

std::string_view launcher_from_program_dir() { return MIRELANTA_LAUNCHER_FROM_PROGRAM_DIR; }

std::optional<fs::path> installed_launcher(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  fs::path launcher = (exe.parent_path() / launcher_from_program_dir()).lexically_normal();
  std::error_code ec;
  if (!fs::equivalent(launcher, exe, ec) || ec) return std::nullopt;
  return launcher;
}

Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("/proc/self/exe: " + ec.message());
  return exe;
}

}  // namespace mir
