// One running program per user. The first process holds a lock file and listens
// on a Unix socket beside it; a later process finds the lock taken, connects,
// checks that the listener is the same user, hands over its arguments and working
// folder, and ends. The listener checks the caller the same way. Both files live
// in $XDG_RUNTIME_DIR, else in the data home.
#pragma once

#include <chrono>
#include <filesystem>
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

  // Primary: takes one waiting caller. Nothing when the caller is another user
  // or sends no valid message within a short time.
  std::optional<HandOver> accept_one();

 private:
  Role role_ = Role::Secondary;
  InstancePaths paths_;
  UniqueFd lock_;
  UniqueFd listen_;
};

}  // namespace mir
