/*
 * Checks that a given path names a zip archive inside the library's reports folder, then either
 * opens a mail draft and shows the archive in the file manager, or only shows it. The library lock
 * is held just long enough to read the library folder and check the path; the launcher runs after
 * it is released.
 */
#include "report/mail.h"

#include <system_error>

#include "common/unicode.h"
#include "library/paths.h"
#include "platform/launcher.h"
#include "report/archive.h"
#include "util/replace.h"
#include "util/uri.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// The archive's canonical path, checked while holding the lock (the library
// folder is read under it).
Result<fs::path> checked_path(const SharedLibrary& lib, std::string_view path) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  return check_report_path((*guard)->library, path);
}

}  // namespace

// Both paths are made canonical, so links and ".." cannot lead out of the folder. They are then
// compared component by component, so a sibling such as "reports-old/x.zip" does not pass the way
// a plain string-prefix test would let it.
Result<fs::path> check_report_path(const fs::path& library, std::string_view path) {
  std::error_code ec;
  fs::path reports = fs::canonical(reports_dir(library), ec);
  if (ec) return not_found_error();
  fs::path file = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return not_found_error();
  auto r = reports.begin(), f = file.begin();
  for (; r != reports.end(); ++r, ++f)
    if (f == file.end() || *r != *f) return not_found_error();
  // The file needs at least one component past the folder, so the reports folder itself is
  // rejected.
  if (f == file.end() || file.extension() != ".zip") return not_found_error();
  return file;
}

std::string mailto_url(std::string_view to, std::string_view subject, std::string_view body) {
  // Lone "\n" becomes "\r\n", and an existing "\r\n" first turns into "\r\r\n" and is folded back:
  // "a\r\nb\nc" becomes "a\r\r\nb\r\nc", then "a\r\nb\r\nc".
  std::string text = replace_all(replace_all(cp_take(body, 1500), "\n", "\r\n"), "\r\r\n", "\r\n");
  std::string recipient = replace_all(percent_encode(to), "%40", "@");
  return "mailto:" + recipient + "?subject=" + percent_encode(subject) +
         "&body=" + percent_encode(text);
}

Status report_mail(Launcher& launcher, const SharedLibrary& lib, std::string_view path,
                   std::string_view to, std::string_view subject, std::string_view body) {
  auto file = checked_path(lib, path);
  if (!file) return std::move(file).take_error();
  // A failed launch is reported together with the archive's path, and the archive is then not
  // revealed.
  if (auto failed = launcher.open_uri(mailto_url(to, subject, body)))
    return desktop_failure(DesktopAct::Mail, *failed, file->string());
  return reveal_in_explorer(launcher, file->string());
}

Status report_reveal(Launcher& launcher, const SharedLibrary& lib, std::string_view path) {
  auto file = checked_path(lib, path);
  if (!file) return std::move(file).take_error();
  return reveal_in_explorer(launcher, file->string());
}

}  // namespace mir
