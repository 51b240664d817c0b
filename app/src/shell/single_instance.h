// One running program per user. The first process holds a lock file and listens
// on a Unix socket beside it; a later process finds the lock taken, connects,
// checks that the listener is the same user, hands over its arguments and working
// folder, and ends. The listener checks the caller the same way. Both files live
// in $XDG_RUNTIME_DIR, else in the data home. The listener runs on a thread of
// its own and reads every caller without waiting for any one of them, so a
// caller that connects and says nothing holds up neither the window nor the
// next caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/result.h"

namespace mir {

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Named after the program's identifier.
Result<InstancePaths> instance_paths();
InstancePaths instance_paths_in(const std::filesystem::path& folder);

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Primary when the lock could be taken (then it listens), else Secondary.
  static Result<SingleInstance> acquire(const InstancePaths& paths);

  Role role() const { return role_; }
  bool primary() const { return role_ == Role::Primary; }
  int listen_fd() const { return listen_.get(); }

  // Secondary: up to `attempts` connections `gap` apart. True when the running
  // instance took the hand-over; false when it could not be reached in time.
  bool hand_over(const HandOver& message, int attempts = 40,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(25));

  // Primary: serves callers on the calling thread until `stop()`. A caller of
  // another user, or one that sends no valid message within a second, is
  // dropped; every valid hand-over is answered and passed to `deliver`.
  void serve(const std::function<void(HandOver)>& deliver);
  // From any thread: `serve` returns soon (and may be called again).
  void stop();

 private:
  Role role_ = Role::Secondary;
  InstancePaths paths_;
  UniqueFd lock_;
  UniqueFd listen_;
  UniqueFd stop_read_, stop_write_;
};

}  // namespace mir
