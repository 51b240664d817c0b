// Bringing the library up once at start, before any thread exists: folders,
// database with schema and migrations, rules, settings with their load-time
// migrations, the library itself (with the one-time legacy import), the thumbnail
// folder opened to the page, then start-up maintenance under the lock.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "library/settings.h"
#include "library/state.h"

namespace mir {

class FileScope;
class Trash;

inline constexpr const char* kOcrLangCodes[] = {"ukr", "eng", "deu", "spa", "fra", "ita", "rus"};

// "Міреланта" in the Pictures folder (`pictures_folder`), else in the home
// folder, else in ".". A library that an earlier version made in the home
// folder while ~/Pictures existed is kept where it is.
std::filesystem::path choose_library_folder();

// The load-time migrations of the settings (first run, OCR languages, interface
// language) and the language filter; saves where a migration changed the record.
void migrate_settings(LibraryState& state, const SettingsFile& file);

// The whole start sequence for `library` (normally `choose_library_folder()`).
Result<SharedLibrary> open_library(const std::filesystem::path& library, FileScope& scope, Trash& trash);

}  // namespace mir
