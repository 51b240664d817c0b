/*
 * Runs a child program through fork and execve, with pipes for standard output, standard error, an
 * exec report and, when input is given, standard input. The child either becomes the program or
 * writes its errno to the report pipe. The parent reads that report first, then polls the pipes,
 * keeping output up to the limits and feeding input, until both outputs close or the deadline
 * passes. It then reaps the child, with SIGPIPE blocked on the calling thread throughout.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace mir {

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
// Fallback for the close_range flag that marks descriptors close-on-exec instead of closing them
// at once.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Owns one descriptor and closes it when reset, reassigned or destroyed; -1 means none, and it can
// only be moved.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  // O_CLOEXEC on both ends: the report pipe's write end then closes by itself at a successful
  // exec, and children started by other threads do not inherit these pipes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

std::string errno_text(int e) { return std::strerror(e); }

// Holds SIGPIPE blocked on this thread: a write to a pipe whose reader has gone
// then fails with EPIPE instead of ending the process. A SIGPIPE left pending
// is taken before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    // A pending SIGPIPE is drained only when this object added the block; if SIGPIPE was blocked
    // before, a pending one stays as it was.
    if (!sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> env;
  // An entry without '=' takes its whole text as its name. Example: with LANG in spec.env, the
  // inherited LANG entry is dropped and the one from spec.env is appended.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : spec.env) replaced = replaced || name == k;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers point into texts, which must stay unchanged until execve; the final null ends the
// list as execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(int in, int out, int err, int report, const char* cwd, int nice,
                             const char* path, char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  // The child inherits the SIGPIPE blocked by SigpipeBlock and the parent's SIGPIPE disposition;
  // both are reset so the program starts with the defaults.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  int e = 0;
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) e = errno;
  if (!e && cwd && ::chdir(cwd) != 0) e = errno;
  if (!e) {
    if (nice != 0) {
      // getpriority can return -1 as a real value, so a failure is told only by errno.
      errno = 0;
      int now = ::getpriority(PRIO_PROCESS, 0);
      if (errno == 0) (void)::setpriority(PRIO_PROCESS, 0, now + nice);
    }
    // Whatever else is open here, from any part of the program, stays behind.
    (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, envp);
    e = errno;
  }
  // Any failure writes the errno to the report pipe and exits with 127.
  ssize_t ignored = ::write(report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  // An empty PATH entry means the current folder: "a::b" tries a, then ".", then b.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ChildRun run_child(const ChildSpec& spec) {
  ChildRun run;
  std::filesystem::path program = spec.program;
  if (program.native().find('/') == std::string::npos) {
    auto found = find_on_path(program.native());
    if (!found) {
      run.spawn_error = ENOENT;
      return run;
    }
    program = *found;
  }

  Pipe out, err, report, in;
  Fd null_in;
  if (!make_pipe(out) || !make_pipe(err) || !make_pipe(report)) {
    run.spawn_error = errno;
    return run;
  }
  if (spec.input) {
    if (!make_pipe(in)) {
      run.spawn_error = errno;
      return run;
    }
  } else {
    null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) {
      run.spawn_error = errno;
      return run;
    }
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program.native());
  for (const auto& a : spec.args) argv_text.push_back(a);
  std::vector<std::string> env_text = child_environment(spec);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  const std::string cwd = spec.cwd.native();

  // Blocked before the fork, so a write to the child's input below fails with EPIPE instead of
  // ending this process.
  SigpipeBlock sigpipe;
  const int child_in = spec.input ? in.read.get() : null_in.get();
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.spawn_error = errno;
    return run;
  }
  if (pid == 0) {
    exec_child(child_in, out.write.get(), err.write.get(), report.write.get(), cwd.empty() ? nullptr : cwd.c_str(),
               spec.nice, program.c_str(), argv.data(), envp.data());
  }
  // The parent closes its copies of the child's ends; otherwise the reads below would never see
  // end of file, and the report read would block even after a successful exec.
  out.write.reset();
  err.write.reset();
  report.write.reset();
  in.read.reset();
  null_in.reset();

  const auto deadline = std::chrono::steady_clock::now() + spec.time_limit;
  // Waits for the end of the child; one that lingers past the deadline (its
  // pipes closed, or never started properly) is killed.
  auto reap = [&]() {
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
      // Polls with WNOHANG so the deadline is kept, sleeping 1, 2, 4 … and at most 50 ms between
      // tries.
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        if (run.failure.empty()) run.failure = errno_text(errno);
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  };

  // The report pipe closes at a successful exec; a number on it is exec's errno.
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  // End of file means exec succeeded, and a full int means it failed. In that case the child,
  // which exits with 127, is reaped and only spawn_error is reported, as ENOEXEC when the number
  // read is 0.
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    reap();
    run.exit_code.reset();
    run.signal = 0;
    run.spawn_error = exec_errno ? exec_errno : ENOEXEC;
    return run;
  }

  // Non-blocking, so a write takes only what the pipe holds and the loop keeps draining output
  // meanwhile.
  if (in.write) ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  std::string_view input = spec.input.value_or(std::string_view());
  std::size_t fed = 0;
  // Empty input closes standard input at once, so the child reads end of file.
  if (in.write && input.empty()) in.write.reset();

  char buf[65536];
  while (out.read || err.read) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.read) out_i = n, fds[n++] = {out.read.get(), POLLIN, 0};
    if (err.read) err_i = n, fds[n++] = {err.read.get(), POLLIN, 0};
    if (in.write) in_i = n, fds[n++] = {in.write.get(), POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      run.failure = errno_text(errno);
      ::kill(pid, SIGKILL);
      break;
    }
    auto drain = [&](int i, Fd& fd, std::string& to, std::size_t limit, bool& cut) {
      // POLLHUP and POLLERR also lead to a read, which returns the last data, or 0 and then the
      // descriptor is closed.
      if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        const std::size_t k = static_cast<std::size_t>(r);
        // Bytes past the limit are still read and dropped, so a child that says more than the
        // limit is not held up by a full pipe. Example: with 10 bytes of room, a 100-byte read
        // keeps 10 bytes and sets cut.
        const std::size_t room = to.size() < limit ? limit - to.size() : 0;
        to.append(buf, std::min(k, room));
        if (k > room) cut = true;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(out_i, out.read, run.out, spec.out_limit, run.out_cut);
    drain(err_i, err.read, run.err, spec.err_limit, run.err_cut);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(in.write.get(), input.data() + fed, std::min<std::size_t>(input.size() - fed, 65536));
      if (w > 0) {
        fed += static_cast<std::size_t>(w);
        if (fed == input.size()) in.write.reset();
      } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
        // EPIPE: the child stopped reading. Its exit status tells why.
        run.input_refused = true;
        in.write.reset();
      }
    }
  }
  // Standard input is closed before reap, so a child still waiting for input sees end of file;
  // reap kills a child that lingers past the deadline.
  in.write.reset();
  out.read.reset();
  err.read.reset();
  reap();
  return run;
}

}  // namespace mir
