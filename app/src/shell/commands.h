// The table of the page's commands. Each row names the command, its thread,
// its arguments in reading order and the owner's function; see dispatcher.h
// for the row form. The rows live by owner, one file each:
//   commands_library.cpp   shots, texts, folders, tags, backups, rules, settings read
//   commands_shell.cpp     tray texts, main window, notices, settings write
//   commands_intake.cpp    import, quick paste, hotkey, copying to the clipboard
//   commands_analysis.cpp  recognition, receipts, similar stacks, blur
//   commands_report.cpp    problem report
#pragma once

#include <vector>

#include "shell/dispatcher.h"

namespace mir {

// Every command, in the order of the owners above.
std::vector<CommandRow> command_rows();

std::vector<CommandRow> library_command_rows();
std::vector<CommandRow> shell_command_rows();
std::vector<CommandRow> intake_command_rows();
std::vector<CommandRow> analysis_command_rows();
std::vector<CommandRow> report_command_rows();

}  // namespace mir
