/*
 * Picks the per-user data folder from the environment, in a fixed order, and creates it on
 * request. `choose` tries MIRELANTA_HOME, then an absolute XDG_DATA_HOME, then the home folder,
 * then an absolute XDG_RUNTIME_DIR, and finally a /tmp name carrying the user id. It tags each
 * answer as Explicit, Home or Shared. `data_home_dir` returns only the path, while
 * `ensure_data_home` uses the tag to decide how strictly to check what it finds there. Nothing is
 * cached, so each call reads the environment again.
 */
#include "common/data_home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

// An unset variable and one set to the empty string both count as absent, so an empty
// MIRELANTA_HOME falls through to the next choice.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

enum class Kind { Explicit, Home, Shared };

struct Choice {
  fs::path path;
  Kind kind;
};

Choice choose() {
  if (const char* v = env_nonempty("MIRELANTA_HOME")) return {fs::path(v), Kind::Explicit};
  // A relative XDG_DATA_HOME, like a relative XDG_RUNTIME_DIR below, is skipped rather than
  // resolved against the current folder.
  if (const char* v = env_nonempty("XDG_DATA_HOME"); v && v[0] == '/')
    return {fs::path(v) / "Mirelanta", Kind::Home};
  fs::path home = home_dir();
  if (!home.empty()) return {home / ".local" / "share" / "Mirelanta", Kind::Home};
  if (const char* v = env_nonempty("XDG_RUNTIME_DIR"); v && v[0] == '/')
    return {fs::path(v) / "Mirelanta", Kind::Shared};
  return {fs::path("/tmp") / ("Mirelanta-" + std::to_string(::getuid())), Kind::Shared};
}

}  // namespace

fs::path home_dir() {
  if (const char* v = env_nonempty("HOME")) return fs::path(v);
  // When sysconf gives no positive size, a 16384-byte buffer is used; if getpwuid_r fails with it,
  // the result is the empty path.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* out = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
      *out->pw_dir)
    return fs::path(out->pw_dir);
  return {};
}

fs::path config_home_dir() {
  if (const char* v = env_nonempty("XDG_CONFIG_HOME"); v && v[0] == '/') return fs::path(v);
  fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".config";
}

fs::path data_home_dir() { return choose().path; }

Result<fs::path> ensure_data_home() {
  Choice c = choose();
  if (c.kind != Kind::Shared) {
    // A folder that exists is the user's to set: it may be shared on purpose.
    if (auto st = make_private_dirs(c.path); !st) return std::move(st).take_error();
    return c.path;
  }
  // A shared place: another user could have planted a folder or a link there
  // first, and a folder of ours there that others can read is narrowed.
  if (::mkdir(c.path.c_str(), 0700) != 0 && errno != EEXIST) return err(std::strerror(errno));
  // lstat, not stat, so a link planted at the path is seen as a link and refused by the folder
  // test instead of being followed.
  struct stat st{};
  if (::lstat(c.path.c_str(), &st) != 0) return err(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return err(c.path.string() + ": not a folder");
  if (st.st_uid != ::getuid()) return err(c.path.string() + ": belongs to another user");
  // Any group or other bits are cleared: a folder of ours found at 0755 ends up 0700, one already
  // at 0700 is left alone.
  if ((st.st_mode & 0077) != 0 && ::chmod(c.path.c_str(), 0700) != 0)
    return err(std::strerror(errno));
  return c.path;
}

}  // namespace mir
