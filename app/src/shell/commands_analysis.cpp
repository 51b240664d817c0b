#include "shell/commands.h"

namespace mir {

std::vector<CommandRow> analysis_command_rows() {
  return {};
}

}  // namespace mir
