#include "shell/commands.h"

namespace mir {

std::vector<CommandRow> report_command_rows() {
  return {};
}

}  // namespace mir
