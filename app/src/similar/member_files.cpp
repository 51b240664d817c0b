#include "similar/member_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "similar/stacks.h"

namespace mir {
namespace {

// The folder and the name of a path; an empty folder for a path whose name a
// listing cannot answer for (no folder, no name, "." or "..").
std::pair<std::string_view, std::string_view> folder_and_name(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), name};
}

}  // namespace

std::unique_ptr<FolderNames> list_folder(const std::string& folder, std::size_t at_most) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return nullptr;
  // A listed name is a file a look would find only where the folder may be searched.
  if (::faccessat(::dirfd(dir.get()), ".", X_OK, AT_EACCESS) != 0) return nullptr;
  auto out = std::make_unique<FolderNames>();
  std::size_t seen = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    if (++seen > at_most) return nullptr;
    // A link may lead nowhere and an untold kind may be anything: those are
    // looked at on their own.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) continue;
    out->names.add(e->d_name);
  }
  if (errno != 0) return nullptr;
  out->names.build();
  return out;
}

MemberFiles::MemberFiles(std::vector<std::string_view> paths) {
  try {
    // Even the count of paths per folder is left to the thread: the caller
    // groups the shots meanwhile.
    reader_ = std::thread([this, paths = std::move(paths)] { read_folders(paths); });
  } catch (const std::system_error&) {
    // No thread: every file is looked at on its own.
  }
}

MemberFiles::~MemberFiles() { wait(); }

void MemberFiles::wait() {
  std::call_once(joined_, [this] {
    if (reader_.joinable()) reader_.join();
  });
}

void MemberFiles::read_folders(const std::vector<std::string_view>& paths) {
  try {
    std::unordered_map<std::string_view, std::size_t> folder_paths;  // folder → paths in it
    for (std::string_view p : paths) {
      const auto [folder, name] = folder_and_name(p);
      if (!folder.empty()) ++folder_paths[folder];
    }
    for (const auto& [folder, count] : folder_paths) {
      if (count < kListedFolder) continue;
      // A folder far larger than its share of the library costs more to read
      // than its members' looks: its reading stops, and they are looked at.
      auto names = list_folder(std::string(folder), 4 * count + 4096);
      if (names) listed_.emplace(folder, std::move(*names));
    }
  } catch (...) {
    // Out of memory: the folders not read are looked at file by file.
  }
}

bool MemberFiles::exists(const std::string& path) {
  wait();
  const auto [folder, name] = folder_and_name(path);
  if (!folder.empty()) {
    const auto listed = listed_.find(folder);
    if (listed != listed_.end() && listed->second.names.contains(name)) return true;
  }
  return image_file_exists(path);
}

}  // namespace mir
