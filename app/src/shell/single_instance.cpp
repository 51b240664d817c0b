/*
 * Keeps one running instance per user. `acquire` takes an exclusive, non-blocking flock on the
 * lock file. The winner removes any leftover socket file, listens on a non-blocking Unix socket
 * and makes a stop pipe. A loser becomes Secondary and uses `hand_over`, which sends one JSON line
 * with "args" and "cwd" and waits for "ok". `serve` polls the stop pipe, the listener and up to 64
 * waiting callers, each with its own one-second deadline, and `stop` ends it by writing one byte
 * to the pipe.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/data_home.h"
#include "common/files.h"
#include "common/json.h"
#include "shell/app_context.h"

namespace fs = std::filesystem;

namespace mir {

namespace {

// Applies to both sides. A line that reaches 256 KiB without a newline is given up.
constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr int kReadTimeoutMs = 1000;
// Callers waiting for their message at once; more are turned away.
constexpr std::size_t kMaxWaiting = 64;

// sun_path must hold the path plus its terminating NUL, so a path as long as sun_path itself is
// refused. With Linux's 108-byte sun_path, at most 107 characters fit.
Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// SO_PEERCRED reports the process at the other end of the connection. A failing getsockopt counts
// as a peer of another user.
bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// send may write only part of the buffer, so the loop drops what was sent and goes on.
// MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE. A return of zero counts
// as failure.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first newline, within the time limit.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string data;
  // The deadline is fixed once, so EINTR retries and partial reads use up the remaining time
  // instead of restarting it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (data.size() < kMaxMessage) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    // Bytes after the newline are dropped, so the reply "ok\n" gives "ok".
    if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
  }
  return std::nullopt;
}

}  // namespace

InstancePaths instance_paths_in(const fs::path& folder) {
  std::string stem(kAppIdentifier);
  return {folder / (stem + ".lock"), folder / (stem + ".sock")};
}

Result<InstancePaths> instance_paths() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // XDG_RUNTIME_DIR is used only when it is an absolute path to an existing folder. An error from
  // is_directory goes into `ec` and counts as not a folder.
  if (runtime && *runtime == '/' && fs::is_directory(runtime, ec)) {
    return instance_paths_in(runtime);
  }
  auto home = ensure_data_home();
  if (!home) return std::move(home).take_error();
  return instance_paths_in(*home);
}

Result<SingleInstance> SingleInstance::acquire(const InstancePaths& paths) {
  SingleInstance si;
  si.paths_ = paths;
  // O_NOFOLLOW refuses a symlink at the lock path. Mode 0600 applies only when the file is
  // created.
  si.lock_ = UniqueFd(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!si.lock_) return err(paths.lock.string() + ": " + os_error_text(errno));
  // The lock lasts as long as `lock_` stays open, or until the process ends. EWOULDBLOCK means
  // another process holds it. A Secondary needs only `paths_`, so its fd is closed. Any other
  // error fails.
  if (flock(si.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return err(paths.lock.string() + ": " + os_error_text(errno));
    si.role_ = Role::Secondary;
    si.lock_ = UniqueFd();
    return si;
  }
  // We hold the lock: any socket file left is from a process that has ended.
  auto addr = socket_address(paths.socket);
  if (!addr) return std::move(addr).take_error();
  ::unlink(paths.socket.c_str());
  // Non-blocking, so that the accept4 loop in `serve` ends with EAGAIN once the queue is empty.
  si.listen_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!si.listen_) return err("socket: " + os_error_text(errno));
  if (::bind(si.listen_.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return err(paths.socket.string() + ": " + os_error_text(errno));
  }
  ::chmod(paths.socket.c_str(), 0600);
  if (::listen(si.listen_.get(), 8) != 0) return err("listen: " + os_error_text(errno));
  int stop_pipe[2];
  // `serve` polls the read end. Both ends are non-blocking, so the drain loop stops when the pipe
  // is empty and `stop` never blocks.
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return err("pipe: " + os_error_text(errno));
  si.stop_read_ = UniqueFd(stop_pipe[0]);
  si.stop_write_ = UniqueFd(stop_pipe[1]);
  si.role_ = Role::Primary;
  return si;
}

bool SingleInstance::hand_over(const HandOver& message, int attempts,
                               std::chrono::milliseconds gap) {
  auto addr = socket_address(paths_.socket);
  if (!addr) return false;
  Json j;
  j["args"] = message.args;
  j["cwd"] = message.cwd;
  std::string line = dump_compact(j) + "\n";
  // With the defaults (40 attempts, 25 ms gap) and no sleep before the first attempt, the sleeps
  // add up to 39 × 25 = 975 ms.
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      continue;
    }
    // A listener of another user could only be a stale or foreign socket.
    if (!peer_is_me(fd.get())) return false;
    // A failed send retries on a fresh connection.
    if (!send_all(fd.get(), line)) continue;
    auto answer = read_line(fd.get(), kReadTimeoutMs);
    // Once the line is sent there is no retry. A missing or wrong answer gives false at once, so
    // the message is never sent twice.
    return answer && *answer == "ok";
  }
  return false;
}

namespace {

// Both keys are required: "args" as a list of strings and "cwd" as a string. Anything else gives
// nullopt, so the caller gets no "ok".
std::optional<HandOver> read_hand_over(std::string_view line) {
  auto parsed = parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto args = parsed->contains("args") ? json_string_list((*parsed)["args"])
                                       : Result<std::vector<std::string>>(err("args"));
  auto cwd = parsed->contains("cwd") ? json_string((*parsed)["cwd"]) : Result<std::string>(err("cwd"));
  if (!args || !cwd) return std::nullopt;
  return HandOver{std::move(*args), std::move(*cwd)};
}

// Setting `deadline` to now marks the caller for removal at the top of the next loop.
struct Caller {
  UniqueFd fd;
  std::string data;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

void SingleInstance::serve(const std::function<void(HandOver)>& deliver) {
  using Clock = std::chrono::steady_clock;
  // A Secondary has no listener, so `serve` returns at once.
  if (!listen_) return;
  std::vector<Caller> callers;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    // Expired callers are removed first, so the poll timeout comes only from those still waiting.
    // -1 blocks until an event when none wait.
    std::erase_if(callers, [&](const Caller& c) { return c.deadline <= now; });
    int timeout = -1;
    for (const Caller& c : callers) {
      // The +1 stops duration_cast's rounding down from waking poll just before a deadline. For
      // example, 0.4 ms left gives 0 + 1 = 1 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    // Entry 0 is the stop pipe, entry 1 the listener, then one entry per caller in the order of
    // `callers`. That list changes only after these entries are read.
    fds.assign({{stop_read_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}});
    for (const Caller& c : callers) fds.push_back({c.fd.get(), POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), timeout);
    // A poll error other than EINTR ends `serve`. A timeout loops back to expire callers.
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    // The pipe is drained so that calling `serve` again does not return at once.
    if (fds[0].revents) {
      char drain[16];
      while (::read(stop_read_.get(), drain, sizeof drain) > 0) {
      }
      return;  // the callers still waiting are dropped
    }

    // Data of the callers already waiting (their poll entries follow the first two).
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (!fds[i + 2].revents) continue;
      Caller& c = callers[i];
      char buf[4096];
      ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) c.data.append(buf, static_cast<std::size_t>(n));
      auto nl = c.data.find('\n');
      if (nl == std::string::npos) {
        // n == 0 means the peer closed, n < 0 a receive error. Either, or an over-long line, drops
        // the caller.
        if (n <= 0 || c.data.size() >= kMaxMessage) c.deadline = now;  // ended or too long: dropped
        continue;
      }
      auto handed = read_hand_over(std::string_view(c.data).substr(0, nl));
      // `deliver` runs on the serving thread, and only after all of "ok\n" went out.
      if (handed && ::send(c.fd.get(), "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT) == 3) deliver(std::move(*handed));
      c.deadline = now;
    }
    // New callers.
    if (fds[1].revents) {
      for (;;) {
        // Accepts until accept4 fails, which for this non-blocking listener is EAGAIN. An fd that
        // is not kept is closed when it leaves scope at `continue`.
        UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) break;
        // A peer of another user, or one beyond 64 waiting, is closed with no answer.
        if (!peer_is_me(fd.get()) || callers.size() >= kMaxWaiting) continue;
        // `now` was taken before the wait: the caller's second starts here.
        callers.push_back({std::move(fd), {}, Clock::now() + std::chrono::milliseconds(kReadTimeoutMs)});
      }
    }
  }
}

void SingleInstance::stop() {
  // One byte is enough to wake poll. A failed write is ignored: a full pipe already holds unread
  // bytes.
  if (stop_write_) (void)!::write(stop_write_.get(), "x", 1);
}

}  // namespace mir
