// Prints the dispatcher's command table as the program has it, one line per
// command: "<name> <main|async> <arg,arg,...|->". The page's contract check
// compares the commands and argument keys the page sends with it.
#include <cstdio>

#include "shell/commands.h"

int main() {
  std::string text = mir::command_table_text(mir::command_rows());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
