// Whether the stack members' image files are there. A look at one file is a
// system call, and a large library has tens of thousands of members; most of
// them lie in one folder, whose listing is read once instead, beside the
// grouping (which does not need it), and the members are then looked up in it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/text_hash.h"

namespace mir {

// A folder is read when this many candidates lie in it; fewer are looked at one by one.
inline constexpr std::size_t kListedFolder = 256;

// The names a folder's listing holds, when it could be read whole.
struct FolderNames {
  TextSet names;
};

// Listings of the folders that hold many of the given paths, found and read
// on a thread of their own from construction on; `exists` waits for them. A
// name the listing lacks, or lists as a link or of a kind it does not tell, is
// looked at on its own (`image_file_exists`), and so is every path of a folder
// not read: only a name listed as a file (or folder) of its own is taken on
// the listing's word. The paths' texts must outlive it.
class MemberFiles {
 public:
  explicit MemberFiles(std::vector<std::string_view> paths);
  ~MemberFiles();
  MemberFiles(const MemberFiles&) = delete;
  MemberFiles& operator=(const MemberFiles&) = delete;

  // Safe from several threads at once.
  bool exists(const std::string& path);

 private:
  void read_folders(const std::vector<std::string_view>& paths);
  void wait();

  std::unordered_map<std::string_view, FolderNames> listed_;
  std::once_flag joined_;
  std::thread reader_;
};

// The names in a folder that a look at would find, or nothing when the folder
// cannot be read or holds more than `at_most` entries.
std::unique_ptr<FolderNames> list_folder(const std::string& folder, std::size_t at_most);

}  // namespace mir
