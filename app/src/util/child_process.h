// Running another program and collecting what it says: an argument vector (no
// shell), its own working folder, environment and nice level; standard input
// fed from memory or the null device; standard output and standard error
// drained together, each kept up to a bound; a deadline after which the child
// is killed. No descriptor of this process leaks into the child.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mir {

struct ChildSpec {
  // A path with a "/" is used as it is; a bare name is looked up on PATH.
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0]
  std::filesystem::path cwd;      // empty: this process's
  // Added to this process's environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  int nice = 0;                   // added to the child's nice level
  // Fed to standard input, which is then closed; none: the null device.
  std::optional<std::string_view> input;
  std::size_t out_limit = 8u << 20;   // bytes of standard output kept
  std::size_t err_limit = 64u << 10;  // bytes of standard error kept
  std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
};

struct ChildRun {
  int spawn_error = 0;    // errno when the program could not be started
  std::string failure;    // a failure of the pipes or of waiting, as text
  bool timed_out = false; // killed at the time limit
  std::optional<int> exit_code;  // when it exited
  int signal = 0;                // when a signal ended it
  std::string out, err;
  bool out_cut = false, err_cut = false;  // more was said than kept
  bool input_refused = false;  // the child closed standard input before taking all of it

  bool started() const { return spawn_error == 0; }
};

// Blocks until the child has ended (or was killed at the limit). SIGPIPE from a
// child that stops reading is held off for the calling thread only.
ChildRun run_child(const ChildSpec& spec);

// The program a bare name resolves to on PATH (executable regular files only),
// or nullopt.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace mir
