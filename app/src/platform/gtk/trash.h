// The freedesktop trash through GIO.
#pragma once

#include "platform/trash.h"

namespace mir {

class GioTrash : public Trash {
 public:
  Status trash(const std::filesystem::path& file) override;
};

}  // namespace mir
