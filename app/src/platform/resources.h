// The program's resource folder: the folder of the running executable. The
// browser helper lies in its folder "host" (the build tree links build/app/host
// to the host's own build folder, so the same rule holds there).
#pragma once

#include <filesystem>
#include <optional>

namespace mir {

// None when the running executable cannot be told.
std::optional<std::filesystem::path> resource_dir();

}  // namespace mir
