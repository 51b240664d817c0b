// Existence checks for many files of a few folders: one directory read instead
// of a stat per file. Listing 100,000 shots would otherwise spend most of its
// time in system calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mir {

class DirIndex {
 public:
  // Reads `folder` once; an unreadable folder leaves every check to stat.
  void add_folder(const std::filesystem::path& folder);
  // Same answer as stat() succeeding on `path`.
  bool exists(std::string_view path) const;

 private:
  enum class Kind : unsigned char { Plain, Link };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Names = std::unordered_map<std::string, Kind, Hash, std::equal_to<>>;
  struct Folder {
    std::string path;  // no trailing slash
    Names names;
  };
  std::vector<Folder> folders_;  // a few folders: a linear look is fastest
};

}  // namespace mir
