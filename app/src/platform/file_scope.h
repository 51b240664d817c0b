// What the page may load through the local-file scheme: the thumbnail folder's
// direct children, and single pictures allowed one at a time.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace mir {

class FileScope {
 public:
  virtual ~FileScope() = default;
  // Every file directly inside `folder` (not in its subfolders).
  virtual Status allow_folder(const std::filesystem::path& folder) = 0;
  // This one file, until the program ends.
  virtual Status allow_file(const std::filesystem::path& file) = 0;
};

}  // namespace mir
