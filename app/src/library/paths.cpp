/*
 * Names the library's folders and files, writes files through a temporary beside the target, keeps
 * the rotating diagnostics log, finds the XDG user folders, and turns desktop launch failures into
 * logged errors. `pictures_folder` and `user_folder_or_home` both build on `xdg_user_dir`. The
 * only shared state is the mutex inside `append_ocr_log`, which serialises every thread's log
 * writes.
 */
#include "library/paths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "common/files.h"
#include "platform/launcher.h"
#include "util/uri.h"

namespace mir {
namespace fs = std::filesystem;

namespace {
// A handful of lines; anything larger is no list of folders.
constexpr std::uint64_t kMaxUserDirsBytes = std::uint64_t{1} << 20;
}  // namespace

fs::path ocr_log_path() { return data_home_dir() / "ocr.log"; }

fs::path meta_path(const fs::path& library, std::string_view name) {
  return library / ".mirelanta" / fs::path(std::string(name));
}

// The UNC prefix is checked first because it also begins with the plain prefix. Examples:
// "\\?\UNC\srv\share\a.png" becomes "\\srv\share\a.png", and "\\?\C:\a.png" becomes "C:\a.png".
std::string plain_path_text(std::string_view path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  constexpr std::string_view plain = "\\\\?\\";
  if (path.starts_with(unc)) return "\\\\" + std::string(path.substr(unc.size()));
  if (path.starts_with(plain)) return std::string(path.substr(plain.size()));
  return std::string(path);
}

Status write_via_tmp(const fs::path& tmp, const fs::path& target, std::string_view bytes) {
  // A failure to clear the temporary spot stops the write before the target is touched.
  auto cleared = clear_away(tmp);
  if (!cleared) return std::move(cleared).take_error();
  // A leftover of a write that was cut off is routine; anything else was planted.
  if (cleared->kind != ClearedEntry::Kind::Nothing && cleared->file_type != S_IFREG) {
    const std::string what = fmt::format("на місці тимчасового файлу {} був не звичайний файл ({})",
                                         tmp.string(), entry_kind_text(cleared->file_type));
    append_ocr_log(cleared->kind == ClearedEntry::Kind::MovedAside
                       ? fmt::format("{}, його відкладено: {}", what, cleared->aside.string())
                       : fmt::format("{}, його видалено", what));
  }
  return write_file_via(tmp, target, bytes);
}

Status write_atomic_tmp(const fs::path& target, std::string_view bytes) {
  fs::path tmp = target;
  // Only the last extension is replaced: "settings.json" becomes "settings.tmp", and a target
  // without an extension gains ".tmp".
  tmp.replace_extension("tmp");
  return write_via_tmp(tmp, target, bytes);
}

void append_ocr_log(std::string_view message) {
  // Every thread logs; one lock keeps two writers from both rotating or from
  // appending into a file that is being moved away.
  static std::mutex log_mutex;
  std::lock_guard lock(log_mutex);
  fs::path path = ocr_log_path();
  std::error_code ec;
  if (path.has_parent_path()) (void)make_private_dirs(path.parent_path());
  // A missing log sets `ec`, so no rotation is tried. A rotation replaces any earlier ocr.old.log.
  auto size = fs::file_size(path, ec);
  if (!ec && size > 1'000'000) {
    fs::path old = path;
    old.replace_filename("ocr.old.log");
    fs::rename(path, old, ec);
  }
  // Each line starts with the local time, for example "2024-01-31 14:05:09 ", before the message.
  std::string line = format_local_now("%Y-%m-%d %H:%M:%S");
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');
  // Never through a link, never waiting on a FIFO: what stands there instead
  // makes way.
  auto fd = open_own_file(path, WriteOpen::Append, kPrivateFileMode);
  // A failed open or write is dropped, so logging never reports an error.
  if (fd) (void)write_all_fd(fd->get(), line);
}

fs::path xdg_user_dir(std::string_view name) {
  fs::path home = home_dir();
  fs::path config = config_home_dir();
  // Without a config folder there is no user-dirs.dirs to read, so the result is empty.
  if (config.empty()) return {};
  // Read at start on the main thread: a FIFO in its place must not hold it up.
  auto text = read_file(config / "user-dirs.dirs", kMaxUserDirsBytes, Links::Follow);
  // An unreadable or oversized file is treated as empty, which also gives an empty result.
  std::istringstream in(text ? std::move(*text) : std::string());
  std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::string line;
  fs::path found;
  // Every matching line overwrites `found`, so the last valid one wins.
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      if (home.empty()) continue;
      std::string rest = value.substr(5);
      // "$HOME" must end there or be followed by '/'. Example: "$HOME/Bilder" gives <home>/Bilder,
      // while "$HOMEX" is ignored.
      if (!rest.empty() && rest.front() != '/') continue;
      found = rest.empty() ? home : home / rest.substr(1);
    } else if (value.starts_with("/")) {
      found = value;
    }
  }
  return found;
}

bool is_home_folder(const fs::path& dir, const fs::path& home) {
  // Appending "" adds a trailing separator, so "/home/u" and "/home/u/" compare equal. An empty
  // `home` never matches.
  return !home.empty() && dir.lexically_normal() / "" == home.lexically_normal() / "";
}

std::optional<fs::path> pictures_folder() {
  const fs::path home = home_dir();
  // A configured folder is taken even if it does not exist yet. Only an unset entry falls back to
  // ~/Pictures.
  if (fs::path dir = xdg_user_dir("PICTURES"); !dir.empty()) {
    if (is_home_folder(dir, home)) return std::nullopt;  // switched off
    return dir;
  }
  if (home.empty()) return std::nullopt;
  std::error_code ec;
  if (fs::path usual = home / "Pictures"; fs::is_directory(usual, ec)) return usual;
  return std::nullopt;
}

fs::path user_folder_or_home(std::string_view xdg_name) {
  if (fs::path p = xdg_user_dir(xdg_name); !p.empty()) return p;
  if (fs::path h = home_dir(); !h.empty()) return h;
  return ".";
}

Error desktop_failure(DesktopAct act, const LaunchFailure& failure, std::string_view path) {
  struct Names {
    std::string_view code, log;
  };
  static constexpr Names acts[] = {
      {"file", "відкрити файл"},
      {"folder", "відкрити теку"},
      {"reveal", "показати файл у теці"},
      {"mail", "відкрити лист (файл звіту)"},
  };
  static constexpr Names whys[] = {
      {"no_program", "не задано програми"},
      {"unsupported", "не підтримується"},
      {"failed", "програма не запустилася"},
  };
  // Both tables are indexed by enum value, so their order must follow `DesktopAct` and the failure
  // reasons. Example: Reveal with "failed" gives "ERR:reveal|failed|<path>".
  const Names& a = acts[static_cast<int>(act)];
  const Names& w = whys[static_cast<int>(failure.why)];
  append_ocr_log(fmt::format("Не вдалося {} «{}»: {}: {}", a.log, path, w.log, failure.reason));
  return err(fmt::format("ERR:{}|{}|{}", a.code, w.code, path));
}

Status open_with_desktop(Launcher& launcher, const fs::path& path) {
  std::error_code ec;
  // When the folder check cannot be made, the failure is reported as a file.
  const bool folder = fs::is_directory(path, ec);
  if (auto failed = launcher.open_uri(file_uri(path.string())))
    return desktop_failure(folder ? DesktopAct::OpenFolder : DesktopAct::OpenFile, *failed, path.string());
  return {};
}

Status reveal_in_explorer(Launcher& launcher, std::string_view path) {
  if (auto failed = launcher.reveal(path)) return desktop_failure(DesktopAct::Reveal, *failed, path);
  return {};
}

}  // namespace mir
