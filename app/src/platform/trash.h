// The desktop's trash (freedesktop trash through GIO): files deleted for good by
// the program go there, so the user can still get them back.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace mir {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file to the trash; the error text is the system's.
  virtual Status trash(const std::filesystem::path& file) = 0;
};

}  // namespace mir
