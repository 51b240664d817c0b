#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process; its return value is the exit code.
pid_t spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

int wait_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The primary's side: serves callers on a thread of its own for as long as it
// lives and keeps what was handed over.
class Serving {
 public:
  explicit Serving(SingleInstance& si) : si_(si), thread_([this] {
    si_.serve([this](HandOver h) {
      std::lock_guard l(m_);
      handed_.push_back(std::move(h));
      cv_.notify_all();
    });
  }) {}
  ~Serving() {
    si_.stop();
    thread_.join();
  }
  // The first hand-over, waiting up to `timeout_ms` for it.
  std::optional<HandOver> first(int timeout_ms) {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return !handed_.empty(); });
    if (handed_.empty()) return std::nullopt;
    return handed_.front();
  }
  std::size_t count() {
    std::lock_guard l(m_);
    return handed_.size();
  }

 private:
  SingleInstance& si_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HandOver> handed_;
  std::thread thread_;
};

// A hand-over comes within milliseconds; it is waited for up to a minute, so
// that a busy machine makes a slow one no failure.
constexpr int kHandOverWaitMs = 60'000;

std::optional<HandOver> accept_within(SingleInstance& si, int timeout_ms) {
  Serving serving(si);
  return serving.first(timeout_ms);
}

struct Instance : ::testing::Test {
  TempDir dir;
  InstancePaths paths = instance_paths_in(dir.path());
};

TEST_F(Instance, ASecondProcessHandsOverItsArgumentsAndFolder) {
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->primary());

  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    if (!second.ok() || second->primary()) return 2;
    return second->hand_over({{"mirelanta", "--hidden", "--ocr-selftest"}, "/some/where"}) ? 0 : 1;
  });
  auto got = accept_within(*first, kHandOverWaitMs);
  EXPECT_EQ(wait_code(child), 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"mirelanta", "--hidden", "--ocr-selftest"}));
  EXPECT_EQ(got->cwd, "/some/where");
  EXPECT_EQ(fs::status(paths.socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The listener has waited long before the caller comes: the caller still has
// its full second to speak.
TEST_F(Instance, ACallerAfterALongQuietTimeIsServed) {
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok());
  Serving serving(*first);
  usleep(1500 * 1000);
  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    return second.ok() && !second->primary() && second->hand_over({{"m"}, "/late"}, 1) ? 0 : 1;
  });
  EXPECT_EQ(wait_code(child), 0);
  auto got = serving.first(kHandOverWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->cwd, "/late");
}

TEST_F(Instance, TheRunningProgramIsFoundWhileItIsStillStarting) {
  // The lock is held but the listener comes only after a while: the caller
  // keeps trying within its limit.
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok());
  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    return second.ok() && second->hand_over({{"mirelanta"}, "/"}) ? 0 : 1;
  });
  usleep(200 * 1000);
  auto got = accept_within(*first, kHandOverWaitMs);
  EXPECT_EQ(wait_code(child), 0);
  EXPECT_TRUE(got.has_value());
}

TEST_F(Instance, AnUnreachableInstanceEndsTheAttemptsWithoutHandingOver) {
  // A process holds the lock but never listens.
  int fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    if (!second.ok() || second->primary()) return 2;
    return second->hand_over({{"mirelanta"}, "/"}) ? 0 : 1;
  });
  EXPECT_EQ(wait_code(child), 1);
  ::close(fd);
}

TEST_F(Instance, AStaleSocketFromAnEndedProgramIsReplaced) {
  pid_t old = spawn([&] {
    auto si = SingleInstance::acquire(paths);
    return si.ok() && si->primary() ? 0 : 1;  // ends without cleaning up
  });
  ASSERT_EQ(wait_code(old), 0);
  ASSERT_TRUE(fs::exists(paths.socket));
  auto next = SingleInstance::acquire(paths);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->primary());
  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    return second.ok() && !second->primary() && second->hand_over({{"m"}, "/"}) ? 0 : 1;
  });
  EXPECT_TRUE(accept_within(*next, kHandOverWaitMs).has_value());
  EXPECT_EQ(wait_code(child), 0);
}

TEST_F(Instance, AnotherUserIsNeverTakenForTheSameProgram) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::permissions(dir.path(), fs::perms::all);
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok());
  fs::permissions(paths.socket, fs::perms::all);  // even when the file lets it connect
  pid_t child = spawn([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    // Connect by hand: the lock file is not ours to open.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", paths.socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
    const char msg[] = "{\"args\":[\"x\"],\"cwd\":\"/\"}\n";
    (void)::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);  // may find the door shut already
    char answer[8] = {};
    ssize_t n = ::read(fd, answer, sizeof answer);
    return n > 0 ? 1 : 0;  // 0: no answer was given
  });
  Serving serving(*first);
  EXPECT_EQ(wait_code(child), 0);  // the caller is dropped unanswered
  EXPECT_EQ(serving.count(), 0u);
}

TEST_F(Instance, GarbageFromTheSameUserIsIgnored) {
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok());
  for (const char* msg : {"not json\n", "{\"args\":\"x\",\"cwd\":\"/\"}\n", "{\"cwd\":\"/\"}\n", ""}) {
    pid_t child = spawn([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", paths.socket.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
      (void)::send(fd, msg, std::strlen(msg), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char answer[8] = {};
      return ::read(fd, answer, sizeof answer) > 0 ? 1 : 0;
    });
    Serving serving(*first);
    EXPECT_EQ(wait_code(child), 0) << msg;  // the caller is dropped unanswered
    EXPECT_EQ(serving.count(), 0u) << msg;
  }
}

// Callers that connect and say nothing hold up neither the listener's thread
// nor a real second start that comes after them.
TEST_F(Instance, SilentCallersDoNotHoldUpTheNextOne) {
  auto first = SingleInstance::acquire(paths);
  ASSERT_TRUE(first.ok());
  std::vector<int> silent;
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", paths.socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent.push_back(fd);
  }
  Serving serving(*first);
  pid_t child = spawn([&] {
    auto second = SingleInstance::acquire(paths);
    // One attempt only: a listener stuck on the silent callers would miss it.
    return second.ok() && !second->primary() && second->hand_over({{"m"}, "/second"}, 1) ? 0 : 1;
  });
  EXPECT_EQ(wait_code(child), 0);
  auto handed = serving.first(kHandOverWaitMs);
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->cwd, "/second");
  // The silent callers are dropped once their second is up.
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);
    ::close(fd);
  }
}

TEST(InstancePaths, UseTheRuntimeFolderElseTheDataHome) {
  TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto p = instance_paths();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->socket, dir / "media.tavimoro.mirelanta.sock");
    EXPECT_EQ(p->lock, dir / "media.tavimoro.mirelanta.lock");
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv home("MIRELANTA_HOME", (dir / "home").string());
    auto p = instance_paths();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->socket, dir / "home/media.tavimoro.mirelanta.sock");
  }
}

TEST(InstancePaths, ATooLongSocketPathIsAnError) {
  TempDir dir;
  fs::path deep = dir.path() / std::string(120, 'x');
  fs::create_directories(deep);
  auto si = SingleInstance::acquire(instance_paths_in(deep));
  EXPECT_FALSE(si.ok());
}

}  // namespace
}  // namespace mir::test
