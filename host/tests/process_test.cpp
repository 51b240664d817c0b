// The real mirelanta-host as a child process with pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "cli.h"
#include "common/inbox.h"
#include "support.h"

// The process environment, copied by Child before the per-test overrides are applied.
extern char** environ;

namespace mir::host {
namespace {

using namespace mir::host::testing;
namespace fs = std::filesystem;

// Resolved once when the program starts; fs::canonical throws if the host executable is missing.
// The manifest tests compare their "path" field with this exact string.
const fs::path kExe = fs::canonical(MIRELANTA_HOST_EXE);

// Environment overrides; nullopt removes a variable.
using Env = std::map<std::string, std::optional<std::string>>;

// Owns one spawned host and the parent's ends of its stdin, stdout and stderr pipes. Tests call
// send, then finish; the destructor kills and reaps the child only if finish did not record an
// exit.
class Child {
 public:
  Child(const std::vector<std::string>& args, const Env& env) {
    ::signal(SIGPIPE, SIG_IGN);  // ours only: the child gets the default back below
    // O_CLOEXEC keeps all pipe ends out of the child except the copies dup2 places on 0, 1 and 2.
    // Those copies lose the flag, so the host holds no stray write end that would delay EOF.
    int in[2], out[2], errp[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errp, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals survive exec, so without this reset the host would inherit SIG_IGN from the
    // test. The closed-output test would then pass whether or not the host handles SIGPIPE itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // Entries are merged through a map, so each override replaces a same-named variable and
    // nullopt erases it. Entries with no '=' are dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v) vars[k] = *v;
      else vars.erase(k);
    }
    // envp and argv point into env_text, exe and args_copy, which must stay alive until
    // posix_spawn returns. The copies exist because spawn wants non-const char pointers.
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = kExe.string();
    argv.push_back(exe.data());
    std::vector<std::string> args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn runs exe as given, with no PATH search, and fills pid_ only on success.
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(errp[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = errp[0];
  }
  // Descriptors close first, so a host still blocked writing gets EPIPE or SIGPIPE before the
  // SIGKILL. pid_ is -1 once finish has reaped the child.
  ~Child() {
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Loops because write may take only part of the buffer. Since the parent ignores SIGPIPE,
  // writing to a host that has exited returns an error and stops the loop instead of killing the
  // test.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) return;  // the host may have ended already
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() { close_fd(in_); }
  // Lets a test stop reading, so the host's next write to stdout meets a closed pipe.
  void close_output() { close_fd(out_); }

  struct Outcome {
    // Stays -1 when waitpid fails; otherwise it holds the exit status, or 128 plus the signal
    // number.
    int code = -1;
    std::string out, err;
  };
  // Closes the input, collects both outputs, waits for the exit.
  Outcome finish() {
    // Closing stdin first gives the host EOF, which ends its message loop.
    close_input();
    Outcome o;
    std::vector<pollfd> fds;
    // Both pipes are drained together, so a host filling one of them cannot block while the test
    // waits on the other.
    while (out_ >= 0 || err_ >= 0) {
      fds.clear();
      if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
      if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
      // A timeout of 30 seconds with no activity, or a poll error, ends collection early; waitpid
      // below may then block until the host exits.
      if (::poll(fds.data(), fds.size(), 30'000) <= 0) break;
      for (const auto& p : fds) {
        // POLLHUP also sets revents, and the read that follows returns 0.
        if (!p.revents) continue;
        char buf[65536];
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        // The buffer is chosen before the descriptor may be closed and set to -1 below.
        std::string& into = p.fd == out_ ? o.out : o.err;
        if (n > 0) {
          into.append(buf, static_cast<std::size_t>(n));
        } else {
          // Both EOF (0) and an error (-1) close the descriptor, which takes it out of the next
          // poll set.
          close_fd(p.fd == out_ ? out_ : err_);
        }
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      // For example, a host killed by SIGKILL (9) reports 137.
      o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Marks the child as reaped, so the destructor sends no kill to a reused pid.
      pid_ = -1;
    }
    return o;
  }

 private:
  // Takes the descriptor by reference and sets it to -1, so finish, the poll loop and the
  // destructor all skip it afterwards.
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Each test gets a fresh TempDir. The host's home, its config root and HOME all point inside it,
// so nothing outside is touched.
class ProcessTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path config() const { return tmp_.path() / "config"; }
  // HOME points at "user", so a host that falls back to HOME resolves its config to
  // tmp/user/.config.
  Env env() const {
    return {{"MIRELANTA_HOME", home().string()},
            {"XDG_CONFIG_HOME", config().string()},
            {"HOME", (tmp_.path() / "user").string()}};
  }
  // The whole input is sent before any output is read.
  Child::Outcome run(const std::vector<std::string>& args, std::string_view input = {},
                     std::optional<Env> e = std::nullopt) {
    Child c(args, e ? *e : env());
    c.send(input);
    return c.finish();
  }
  // Three manifest paths in a fixed order; tests rely on index 0 for the first folder, 1 for the
  // second and 2 for the third.
  std::vector<fs::path> browser_manifests(const fs::path& cfg) const {
    std::vector<fs::path> out;
    for (const char* b : {"google-chrome", "chromium", "microsoft-edge"})
      out.push_back(cfg / b / "NativeMessagingHosts" / "media.tavimoro.mirelanta.json");
    return out;
  }
  std::string log() const { return slurp(home() / "host.log"); }

  TempDir tmp_;
};

// The trailing --register is ignored because the first argument chooses the mode; no home or
// config folder may appear.
TEST_F(ProcessTest, VersionTouchesNoFile) {
  auto o = run({"--version", "--register"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "0.1.2\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(home()));
  EXPECT_FALSE(fs::exists(config()));
}

// Registration writes one identical manifest into home and each browser config. Each copy has mode
// 0644 and leaves no ".part" file, and home gets mode 0700.
TEST_F(ProcessTest, RegisterWritesEveryManifest) {
  auto o = run({"--register"});
  const fs::path manifest = home() / "media.tavimoro.mirelanta.json";
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "зареєстровано: " + manifest.string() + "\n");
  EXPECT_EQ(o.err, "");
  const std::string expected =
      "{\n"
      "  \"allowed_origins\": [\n"
      "    \"chrome-extension://" + std::string(kExtensionId) + "/\"\n"
      "  ],\n"
      "  \"description\": \"Mirelanta\",\n"
      "  \"name\": \"media.tavimoro.mirelanta\",\n"
      "  \"path\": \"" + kExe.string() + "\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  auto all = browser_manifests(config());
  all.push_back(manifest);
  for (const auto& m : all) {
    EXPECT_EQ(slurp(m), expected) << m;
    EXPECT_EQ(mode_of(m), 0644u) << m;
    EXPECT_FALSE(fs::exists(fs::path(m.string() + ".part"))) << m;
  }
  EXPECT_EQ(mode_of(home()), 0700u);
  EXPECT_NE(log().find(" реєстрація: псевдонім=false, у пакеті=false, шлях=" + kExe.string() + "\n"),
            std::string::npos)
      << log();

  // Registering again replaces the manifests in place.
  o = run({"--register", "x", "--alias"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(slurp(all[0]), expected);
  EXPECT_NE(log().find("псевдонім=true, у пакеті=false, шлях=" + kExe.string()), std::string::npos);
}

TEST_F(ProcessTest, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed) {
  // An unset XDG_CONFIG_HOME and a relative one are both expected to fall back to HOME/.config,
  // leaving config() unused.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
    Env e = env();
    e["XDG_CONFIG_HOME"] = xdg;
    auto o = run({"--register"}, {}, e);
    EXPECT_EQ(o.code, 0) << o.err;
    for (const auto& m : browser_manifests(tmp_.path() / "user" / ".config"))
      EXPECT_TRUE(fs::exists(m)) << m;
    EXPECT_FALSE(fs::exists(config()));
    o = run({"--unregister"}, {}, e);
    EXPECT_EQ(o.code, 0) << o.err;
    for (const auto& m : browser_manifests(tmp_.path() / "user" / ".config"))
      EXPECT_FALSE(fs::exists(m)) << m;
  }
}

TEST_F(ProcessTest, UnregisterRemovesAndToleratesMissingFiles) {
  ASSERT_EQ(run({"--register"}).code, 0);
  // The second round finds nothing to remove and must still succeed with the same output.
  for (int round = 0; round < 2; ++round) {
    auto o = run({"--unregister"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "реєстрацію прибрано\n");
    EXPECT_EQ(o.err, "");
    for (const auto& m : browser_manifests(config())) EXPECT_FALSE(fs::exists(m)) << m;
    EXPECT_FALSE(fs::exists(home() / "media.tavimoro.mirelanta.json"));
  }
}

// Registration makes the folders a browser that is not installed lacks;
// removal takes back those left empty and nothing a browser or another host has.
TEST_F(ProcessTest, UnregisterTakesBackTheFoldersRegistrationMade) {
  // "Local State" stands for an installed browser's profile and other.json for another host's
  // manifest; both folders must survive unregistering.
  fs::create_directories(config() / "chromium");
  spit(config() / "chromium" / "Local State", "{}");  // a browser's profile
  fs::create_directories(config() / "microsoft-edge" / "NativeMessagingHosts");
  spit(config() / "microsoft-edge" / "NativeMessagingHosts" / "other.json", "{}");  // another host's
  ASSERT_EQ(run({"--register"}).code, 0);
  ASSERT_TRUE(fs::is_directory(config() / "google-chrome" / "NativeMessagingHosts"));
  auto o = run({"--unregister"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The first folder did not exist before, so removal takes it away whole. The second loses only
  // its empty NativeMessagingHosts folder.
  EXPECT_FALSE(fs::exists(config() / "google-chrome"));
  EXPECT_FALSE(fs::exists(config() / "chromium" / "NativeMessagingHosts"));
  EXPECT_EQ(slurp(config() / "chromium" / "Local State"), "{}");
  EXPECT_EQ(slurp(config() / "microsoft-edge" / "NativeMessagingHosts" / "other.json"), "{}");
  EXPECT_FALSE(fs::exists(browser_manifests(config())[2]));
  EXPECT_TRUE(fs::is_directory(config()));
}

// A plain file where the first browser folder belongs makes that manifest's write fail.
TEST_F(ProcessTest, RegisterStopsAtTheFirstBrowserThatFails) {
  fs::create_directories(config());
  spit(config() / "google-chrome", "a file where a folder belongs");
  auto o = run({"--register"});
  const std::string error = "не вдалося записати маніфест " + browser_manifests(config())[0].string() +
                            ": Not a directory (os error 20)";
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, error + "\n");
  EXPECT_NE(log().find(" " + error + "\n"), std::string::npos) << log();
  // The home manifest is written before the browser manifests, and the later browsers are never
  // tried.
  EXPECT_TRUE(fs::exists(home() / "media.tavimoro.mirelanta.json"));  // nothing rolled back
  EXPECT_FALSE(fs::exists(config() / "chromium"));
  EXPECT_FALSE(fs::exists(config() / "microsoft-edge"));
}

TEST_F(ProcessTest, UnregisterStopsAtTheFirstManifestItCannotRemove) {
  ASSERT_EQ(run({"--register"}).code, 0);
  const auto manifests = browser_manifests(config());
  // A non-empty folder in the second manifest's place makes its removal fail after the first is
  // gone.
  fs::remove(manifests[1]);
  fs::create_directories(manifests[1] / "inside");
  auto o = run({"--unregister"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "не вдалося прибрати маніфест " + manifests[1].string() +
                       ": Is a directory (os error 21)\n");
  EXPECT_FALSE(fs::exists(manifests[0]));
  EXPECT_TRUE(fs::exists(manifests[2]));  // not tried
  EXPECT_TRUE(fs::exists(home() / "media.tavimoro.mirelanta.json"));
}

// Every argument list here lacks a mode flag in first place, so each runs the message loop and
// answers the ping.
TEST_F(ProcessTest, OnlyTheFirstArgumentChoosesTheMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--alias"}, {"x", "--register"}, {"--REGISTER"},
        {"chrome-extension://x/"}, {}}) {
    auto o = run(args, frame(R"({"type":"ping"})"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(bodies(o.out),
              std::vector<std::string>{R"({"app_running":false,"host":"0.1.2","ok":true,"type":"pong"})"});
    EXPECT_EQ(o.err, "");
  }
  EXPECT_FALSE(fs::exists(home() / "media.tavimoro.mirelanta.json"));
}

// One message-loop input, with its expected exit code and a fragment of the log line.
struct ExitCase {
  std::string name, input;
  int code;
  std::string logged;  // part of the "помилка: " line, empty: no log
};

TEST_F(ProcessTest, ExitCodesOfTheMessageLoop) {
  // "cut length" is a 2-byte header, which ends cleanly with 0. 67,108,865 is one more than 64 MiB
  // (67,108,864).
  const ExitCase cases[] = {
      {"empty input", "", 0, ""},
      {"cut length", std::string("\x10\x00", 2), 0, ""},
      {"too long", length_only(67'108'865), 1, "помилка: завелике повідомлення\n"},
      {"cut body", length_only(100) + "{\"type\"", 1, "помилка: повідомлення обірвалося"},
      {"not JSON", frame("{\"type\":ping}"), 1, "помилка: [json.exception.parse_error"},
      {"text after JSON", frame("{\"type\":\"ping\"}]"), 1, "помилка: "},
  };
  for (const auto& c : cases) {
    // Home is removed before each case, so the presence of host.log reflects only that case.
    fs::remove_all(home());
    auto o = run({}, c.input);
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    EXPECT_EQ(o.err, "") << c.name;
    if (c.logged.empty()) {
      EXPECT_FALSE(fs::exists(home() / "host.log")) << c.name;
    } else {
      EXPECT_NE(log().find(" " + c.logged), std::string::npos) << c.name << ": " << log();
    }
  }
}

// The host must survive a closed stdout, fail its write, log the broken pipe and exit with 1.
TEST_F(ProcessTest, ClosedOutputFailsTheWriteInsteadOfKillingTheHost) {
  Child c({}, env());
  c.close_output();
  c.send(frame(R"({"type":"ping"})"));
  auto o = c.finish();
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(log().find(" помилка: Broken pipe (os error 32)\n"), std::string::npos) << log();
}

TEST_F(ProcessTest, ShotIsAnsweredByARunningMainProgram) {
  const fs::path box = inbox::inbox_dir(home());
  fs::create_directories(home());
  // The heartbeat exists before the host starts, so its first look already finds a running main
  // program.
  ASSERT_TRUE(inbox::write_heartbeat(home(), 1));
  std::atomic<bool> stop{false};
  // The main program's browser thread, through the shared exchange code.
  std::thread main_program([&] {
    while (!stop) {
      (void)inbox::write_heartbeat(home(), 1);
      for (const auto& job_file : inbox::list_jobs(box)) {
        auto job = inbox::read_job(job_file);
        auto picture = inbox::job_picture(box, job);
        auto result = picture ? inbox::InboxResult::added("/lib/" + picture->filename().string())
                              : inbox::InboxResult::failed("у завданні немає картинки");
        (void)inbox::write_answer(box, inbox::job_stem(job_file), result);
        inbox::retire_job(box, job_file, picture, !picture);
      }
      // Called with 0 on every pass; the final check expects the inbox to be empty.
      inbox::expire_answers(box, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Both frames go in one write. The pong after the shot reply must report app_running as true.
  auto o = run({}, frame(R"({"type":"shot","data":"data:image/jpeg;base64,/9j/"})") +
                       frame(R"({"type":"ping"})"));
  // run has already reaped the host, so the thread can stop.
  stop = true;
  main_program.join();
  EXPECT_EQ(o.code, 0);
  auto replies = bodies(o.out);
  ASSERT_EQ(replies.size(), 2u);
  auto shot = parse_json_strict(replies[0]);
  ASSERT_TRUE(shot);
  EXPECT_EQ((*shot)["imported"], true);
  EXPECT_EQ((*shot)["ok"], true);
  EXPECT_EQ((*shot)["duplicate"], false);
  EXPECT_EQ((*shot)["error"], nullptr);
  EXPECT_TRUE((*shot)["path"].get<std::string>().ends_with(".jpg")) << replies[0];
  EXPECT_EQ(replies[1], R"({"app_running":true,"host":"0.1.2","ok":true,"type":"pong"})");
  EXPECT_TRUE(fs::is_empty(box));
}

}  // namespace
}  // namespace mir::host
