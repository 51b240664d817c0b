// Which library files the page may load through the local-file scheme
// ("mirelanta-file://localhost/<path, each segment percent-encoded>"):
// the direct children of the allowed folders (the thumbnail folder) and single
// allowed files (pictures opened full size). Decisions use real paths, with
// every symlink resolved, so a link leading out of the folder, a subfolder or a
// sibling folder with the same name prefix is refused. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_scope.h"

namespace mir {

inline constexpr std::string_view kFileScheme = "mirelanta-file";

// The URL path (percent-encoded, as it stands in the URI) → an absolute path.
// Refused: a relative path, empty, "." or ".." segments (raw or encoded), a bad
// escape, an encoded "/" or NUL.
Result<std::filesystem::path> decode_file_url_path(std::string_view url_path);

// The whole URI → its decoded path; the host must be "localhost"; a query or
// fragment is dropped.
Result<std::filesystem::path> decode_file_url(std::string_view uri);

// The URL the page builds for a path (the same encoding the page uses).
std::string file_url_for(const std::filesystem::path& path);

class LocalFileScope : public FileScope {
 public:
  // The folder must exist; its direct children are served.
  Status allow_folder(const std::filesystem::path& dir) override;
  // The file must exist; it is served by its real path.
  Status allow_file(const std::filesystem::path& file) override;

  // The real path to serve for a requested absolute path, or why not.
  Result<std::filesystem::path> check(const std::filesystem::path& requested) const;
  Result<std::filesystem::path> check_url(std::string_view uri) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> dirs_;   // real paths
  std::set<std::filesystem::path> files_;  // real paths
};

}  // namespace mir
