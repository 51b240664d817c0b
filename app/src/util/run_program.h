// Runs another program directly (an argument vector, never a shell) with its
// standard input empty and its two outputs captured, for at most a given time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

namespace mir {

struct ProgramRun {
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // when it ended by itself
  int signal = 0;          // when a signal ended it
  std::string out;
  std::string err;
};

// argv[0] is the program's path (not searched in PATH). The child inherits the
// environment and no descriptor but the three standard ones. A run that passes
// `limit` is killed and reaped. Fails only when the program cannot be started,
// with the system's text ("<message> (os error <n>)").
Result<ProgramRun> run_program(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit);

}  // namespace mir
