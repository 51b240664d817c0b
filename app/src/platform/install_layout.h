// Where the pieces of an installed program lie (the install rules in
// packaging/packaging.cmake): the program in a private folder with its helper
// and web extension, and a link to it in the folder of programs on the path.
// A build tree, or a copy anywhere else, has no such link.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace mir {

// From the program's own folder to the link on the path ("../../bin/mirelanta").
std::string_view launcher_from_program_dir();

// The link on the path when `exe` runs installed: the file that
// `launcher_from_program_dir()` names from `exe`'s folder, when it leads to
// `exe` itself; none otherwise.
std::optional<std::filesystem::path> installed_launcher(const std::filesystem::path& exe);

// The running program's executable, links resolved.
Result<std::filesystem::path> running_executable();

}  // namespace mir
