// The table of the page's commands whose owners exist in this program. Each
// row names the command, its thread, its arguments in reading order and the
// owner's function; see dispatcher.h for the row form.
#pragma once

#include <vector>

#include "shell/dispatcher.h"

namespace mir {

std::vector<CommandRow> command_rows();

}  // namespace mir
