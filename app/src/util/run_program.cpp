/*
 * Starts a program with posix_spawn, its input from /dev/null and its output and error streams
 * sent into two pipes. It then polls the pipes and a process descriptor until the child exits or
 * the time limit passes. `Spawned` owns the child's pid and, if it was never reaped, kills and
 * waits for it on destruction. `drain` empties a non-blocking pipe. After the loop the pipes are
 * drained once more and the exit status is decoded.
 */
#include "util/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/inbox.h"

extern char** environ;

namespace mir {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of any other program started meanwhile; dup2 in the child
  // gives it its own copies without the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(inbox::os_error_code_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is there without blocking; false once the writer closed its end.
bool drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe whose writer is still open means poll again; any other error is treated as
    // closed.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

class Spawned {
 public:
  explicit Spawned(pid_t pid) : pid_(pid) {}
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  // A child still running when we leave (an exception) is not left behind.
  ~Spawned() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      // Blocking wait: after SIGKILL the child ends soon.
      wait(0);
    }
  }
  // True once reaped; `options` 0 waits, WNOHANG only looks.
  bool wait(int options) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running.
    if (r != pid_) return false;
    reaped_ = true;
    status_ = status;
    return true;
  }
  pid_t pid() const { return pid_; }
  int status() const { return status_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace

Result<ProgramRun> run_program(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit) {
  if (argv.empty()) return err(inbox::os_error_code_text(EINVAL));
  auto out = make_pipe();
  if (!out) return std::move(out).take_error();
  auto errp = make_pipe();
  if (!errp) return std::move(errp).take_error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errp->write.get(), 2);
  // Everything from descriptor 3 up is closed in the child, so only the standard three remain.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  // Signals this process ignores, such as SIGPIPE, would otherwise stay ignored in the child after
  // exec.
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: argv[0] is used as given, with no PATH search.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return err(inbox::os_error_code_text(rc));

  Spawned child(pid);
  // The parent's write ends must be closed, or the read ends never see end of file while the child
  // is alive.
  out->write = UniqueFd();
  errp->write = UniqueFd();
  ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errp->read.get(), F_SETFL, O_NONBLOCK);
  // On failure this is -1, so the loop falls back to looking for the exit with waitpid; a process
  // descriptor becomes readable once the child exits.
  UniqueFd exited_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ProgramRun run;
  const auto deadline = Clock::now() + limit;
  bool out_open = true, err_open = true, exited = false;
  while (!exited) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked at the top of each pass, so a run ends at most one poll wait past its limit.
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    // poll skips entries with a negative descriptor, so closed pipes and a missing process
    // descriptor drop out.
    pollfd fds[3] = {{out_open ? out->read.get() : -1, POLLIN, 0},
                     {err_open ? errp->read.get() : -1, POLLIN, 0},
                     {exited_fd.get(), POLLIN, 0}};
    // Without a process descriptor (old kernels) the exit is looked for every 10 ms.
    int wait_ms = exited_fd ? static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000))
                            : static_cast<int>(std::min<std::int64_t>(left.count(), 10));
    int n = ::poll(fds, 3, wait_ms);
    // Any poll error other than a signal ends the loop; the child is then killed below, but
    // `timed_out` stays false.
    if (n < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      out_open = drain(out->read.get(), run.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      err_open = drain(errp->read.get(), run.err);
    // Without a process descriptor each pass looks for the exit, at least every 10 ms.
    if (!exited_fd || (fds[2].revents & POLLIN)) exited = child.wait(WNOHANG);
  }
  if (!exited) {
    ::kill(child.pid(), SIGKILL);
    // Reaped here, so the destructor of `Spawned` does nothing more.
    child.wait(0);
  }
  // What was written before the end is still in the pipes; a descendant that
  // kept them open is not waited for.
  if (out_open) drain(out->read.get(), run.out);
  if (err_open) drain(errp->read.get(), run.err);
  // A run that timed out keeps exit_code -1 and signal 0, although SIGKILL ended it.
  if (!run.timed_out) {
    if (WIFEXITED(child.status())) run.exit_code = WEXITSTATUS(child.status());
    else if (WIFSIGNALED(child.status())) run.signal = WTERMSIG(child.status());
  }
  return run;
}

}  // namespace mir
