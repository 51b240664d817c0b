#include "shell/commands.h"

namespace mir {

std::vector<CommandRow> intake_command_rows() {
  return {};
}

}  // namespace mir
