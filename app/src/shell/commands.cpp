/*
 * Joins every owner's rows into one table, in the fixed order library, shell, intake, analysis,
 * report.
 */
#include "shell/commands.h"

namespace mir {

std::vector<CommandRow> command_rows() {
  std::vector<CommandRow> rows;
  for (auto part : {library_command_rows, shell_command_rows, intake_command_rows,
                    analysis_command_rows, report_command_rows}) {
    for (auto& row : part()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace mir
