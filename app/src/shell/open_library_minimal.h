// Opens the library at start: the folder "Міреланта" in the Pictures folder
// (else the home folder), its metadata and thumbnail folders, the database with
// schema and migrations, settings, rules and the shots. A first step until the
// full start (legacy import, load-time migrations, maintenance) takes its place.
#pragma once

#include "common/result.h"
#include "library/state.h"

namespace mir {

std::filesystem::path default_library_dir();

Result<SharedLibrary> open_library_minimal();
Result<SharedLibrary> open_library_minimal_at(const std::filesystem::path& library);

}  // namespace mir
