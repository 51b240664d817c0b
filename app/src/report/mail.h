// After a report archive exists: a mail draft through a "mailto:" address
// (which cannot carry the archive, so the archive is shown in the file manager
// to be attached by hand), or only showing the archive. Both accept nothing
// but a zip archive inside the reports folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "library/state.h"

namespace mir {

class Launcher;

// The canonical path of an archive in the library's reports folder, else
// "ERR:not_found".
Result<std::filesystem::path> check_report_path(const std::filesystem::path& library,
                                                std::string_view path);

// "mailto:<to>?subject=<subject>&body=<body>": every part percent-encoded (the
// at sign of `to` kept), the body cut to 1500 characters and its line ends
// made CR LF.
std::string mailto_url(std::string_view to, std::string_view subject, std::string_view body);

// Command `report_mail`: the draft, then the archive in the file manager.
Status report_mail(Launcher& launcher, const SharedLibrary& lib, std::string_view path,
                   std::string_view to, std::string_view subject, std::string_view body);

// Command `report_reveal`.
Status report_reveal(Launcher& launcher, const SharedLibrary& lib, std::string_view path);

}  // namespace mir
