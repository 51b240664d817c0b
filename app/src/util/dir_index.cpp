#include "util/dir_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace mir {

namespace {

bool stat_exists(std::string_view path) {
  struct stat st{};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace

void DirIndex::add_folder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  folders_.push_back(Folder{folder.string(), {}});
  auto& names = folders_.back().names;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Links may dangle and unknown types need a look: stat decides for them.
    Kind kind = (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ? Kind::Link : Kind::Plain;
    names.emplace(name, kind);
  }
}

bool DirIndex::exists(std::string_view path) const {
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    std::string_view parent = path.substr(0, slash);
    for (const auto& f : folders_) {
      if (f.path != parent) continue;
      auto name = f.names.find(path.substr(slash + 1));
      if (name == f.names.end()) return false;
      if (name->second == Kind::Plain) return true;
      break;
    }
  }
  return stat_exists(path);
}

}  // namespace mir
