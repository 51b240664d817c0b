// Where the library's files live and the small helpers every Part uses to write
// files safely, log, and show a file to the user. No state, no library lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/data_home.h"
#include "common/result.h"
#include "common/time.h"

namespace mir {

class Launcher;
struct LaunchFailure;

// "ERR:not_found": the answer for a shot id the library does not hold.
inline constexpr std::string_view kNotFound = "ERR:not_found";
inline Error not_found_error() { return Error{std::string(kNotFound)}; }

std::filesystem::path ocr_log_path();

// <library>/.mirelanta/<name>; creates nothing.
std::filesystem::path meta_path(const std::filesystem::path& library, std::string_view name);

// A path's text without a Windows extended-length prefix ("\\?\", "\\?\UNC\").
// Paths here never carry one, but paths read from older index files may.
std::string plain_path_text(std::string_view path);

// Writes `target` through the temporary file `tmp` beside it, synced before the
// rename. What stood at `tmp` that is no leftover file (a link, a FIFO, a
// folder) is cleared away first and logged: a link or a FIFO removed, a folder
// moved aside with its content. The target is unchanged on failure.
Status write_via_tmp(const std::filesystem::path& tmp, const std::filesystem::path& target,
                     std::string_view bytes);

// write_via_tmp through "<stem>.tmp" beside the target (settings.json → settings.tmp).
Status write_atomic_tmp(const std::filesystem::path& target, std::string_view bytes);

// One line "<local time> <message>" to ocr.log in the data home; rotates to
// ocr.old.log past 1,000,000 bytes. Never fails towards the caller.
void append_ocr_log(std::string_view message);

// XDG user folders ("PICTURES", "DOCUMENTS", ...) from user-dirs.dirs; empty when unset.
std::filesystem::path xdg_user_dir(std::string_view name);

// The user folder, else the home folder, else "." — then the given subfolders.
std::filesystem::path user_folder_or_home(std::string_view xdg_name);

// Whether `dir` names the home folder `home` itself (trailing slashes aside).
bool is_home_folder(const std::filesystem::path& dir, const std::filesystem::path& home);

// The user's Pictures folder, for the library and the import alike: the one
// user-dirs.dirs names (one set to the home folder itself is switched off),
// else ~/Pictures when it exists; none otherwise.
std::optional<std::filesystem::path> pictures_folder();

// What the program asked the desktop to do, named in a failure's code.
enum class DesktopAct { OpenFile, OpenFolder, Reveal, Mail };

// Logs the desktop's failure with the system's own reason and answers
// "ERR:<file|folder|reveal|mail>|<no_program|unsupported|failed>|<path>":
// the page says what happened in its own words and shows the whole path, so
// that the user can still find the file by hand.
Error desktop_failure(DesktopAct act, const LaunchFailure& failure, std::string_view path);

// Opens a file or a folder (absolute path) with the desktop's program for it.
Status open_with_desktop(Launcher& launcher, const std::filesystem::path& path);

// Shows the file in the desktop's file manager.
Status reveal_in_explorer(Launcher& launcher, std::string_view path);

}  // namespace mir
