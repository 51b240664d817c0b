// Registration and the whole exchange against the real helper program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/inbox_reader.h"
#include "browser/registration.h"
#include "common/data_home.h"
#include "common/time.h"
#include "support/fakes.h"
#include "support/library_fixture.h"
#include "support/library_seed.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

// posix_spawn is given this process's environment, so the helper inherits the MIRELANTA_HOME that
// the test fixtures set.
extern char** environ;

namespace mir {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LibraryFixture;
using test::ScopedEnv;
using test::TempDir;

// The path is resolved through links once, so a symlinked copy of the helper can be compared with
// the manifest's path.
const fs::path kHostExe = fs::canonical(MIRELANTA_HOST_EXE);

// A resource folder whose helper is the given shell script.
fs::path fake_helper(const TempDir& dir, const std::string& script) {
  // The folder name contains a semicolon and a command. If the helper's path were ever run through
  // a shell, a file named pwned would appear, and the success case checks that none does.
  fs::path resources = dir / "res dir; touch pwned";
  fs::create_directories(resources / "host");
  fs::path exe = host_exe_path(resources);
  test::write_text(exe, "#!/bin/sh\n" + script);
  // The script must be executable by its owner to run; one test later removes that right.
  fs::permissions(exe, fs::perms::owner_all);
  return resources;
}

TEST(HelperRegistration, OutcomesOfTheHelperRun) {
  // The helpers that end are given a minute, so that a busy machine cannot
  // turn a slow start into a time-out; the one that hangs is stopped after a
  // second, long before its own end.
  struct Case {
    std::string name, script;
    bool ok;
    std::string text;
    std::chrono::milliseconds limit = 60s;
  };
  const std::vector<Case> cases = {
      {"success", "echo \"  зареєстровано: $0 $#:$1  \"\n", true, "зареєстровано: "},
      {"failure with its reason", "echo 'not this' ; echo '  не вдалося записати  ' >&2; exit 1\n", false,
       "не вдалося записати"},
      {"failure without a reason", "exit 3\n", false, "помічник завершився з кодом 3"},
      {"killed", "kill -9 $$\n", false, "помічник завершився сигналом 9"},
      {"hangs", "exec sleep 300\n", false, "помічник не завершився за 1 с", 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path resources = fake_helper(dir, c.script);
    auto started = std::chrono::steady_clock::now();
    auto r = register_browser_host(resources, c.limit);
    // The outer bound of 150 s catches a limit that is not honoured, while staying above the 60 s
    // given to the helpers that end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 150s);
    ASSERT_EQ(r.ok(), c.ok) << (r ? *r : r.error());
    EXPECT_TRUE((r ? *r : r.error()).starts_with(c.text)) << (r ? *r : r.error());
    if (c.name == "success") {
      // One argument, exactly "--register"; no shell saw the folder's name.
      EXPECT_TRUE(r->ends_with(host_exe_path(resources).string() + " 1:--register")) << *r;
      EXPECT_FALSE(fs::exists(dir / "pwned"));
      EXPECT_FALSE(fs::exists("pwned"));
    }
  }
}

TEST(HelperRegistration, NoHelperOrOneThatCannotStart) {
  EXPECT_EQ(register_browser_host(std::nullopt).error(), "помічника для браузера немає в цій збірці");
  TempDir dir;
  EXPECT_EQ(register_browser_host(dir.path()).error(), "помічника для браузера немає в цій збірці");
  fs::path resources = fake_helper(dir, "exit 0\n");
  fs::permissions(host_exe_path(resources), fs::perms::owner_read);
  // With only the read right the helper cannot be started, and the OS error is reported with its
  // errno.
  EXPECT_EQ(register_browser_host(resources).error(), "Permission denied (os error 13)");

  EXPECT_EQ(registration_log_line(Result<std::string>(std::string("зареєстровано: /x"))),
            "Розширення браузера: зареєстровано: /x");
  EXPECT_EQ(registration_log_line(err(std::string(kNoHelper))),
            "Розширення браузера: помилка реєстрації помічника — помічника для браузера немає в цій збірці");
}

TEST(HelperRegistration, TheRealHelperRegistersItself) {
  TempDir dir;
  ScopedEnv home("MIRELANTA_HOME", (dir / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  fs::path resources = dir / "app";
  fs::create_directories(resources / "host");
  // The helper runs through a symlink, but the manifest is expected to name the resolved
  // executable, not the link.
  fs::create_symlink(kHostExe, host_exe_path(resources));
  auto r = register_browser_host(resources);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "зареєстровано: " + (dir / "data" / "media.tavimoro.mirelanta.json").string());
  // The manifest is looked for under the XDG_CONFIG_HOME set above, so the real user configuration
  // is never touched.
  auto manifest = OrderedJson::parse(
      test::read_text(dir / "config/google-chrome/NativeMessagingHosts/media.tavimoro.mirelanta.json"));
  EXPECT_EQ(manifest["path"], kHostExe.string());
}

// The helper in its message mode, as a browser starts it.
class Helper {
 public:
  Helper() {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the parent's ends do not leak into the helper. The dup2
    // copies onto 0 and 1 do not carry that flag and survive the exec.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string exe = kHostExe.string();
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
  }
  ~Helper() {
    // Closing the helper's input ends its message loop before it is waited for.
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  void send(const std::string& body) {
    // The frame starts with the body length as four little-endian bytes; a 300-byte body gets 2C
    // 01 00 00.
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    frame += body;
    ASSERT_EQ(::write(to_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // The next reply's body once it has arrived whole.
  std::optional<std::string> reply() {
    // Everything available is appended to got_, and a reply is returned only when its four-byte
    // length and the whole body are present. Any bytes after it stay in got_ for the next call.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(from_, buf, sizeof buf)) > 0) got_.append(buf, static_cast<std::size_t>(n));
    if (got_.size() < 4) return std::nullopt;
    std::size_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::size_t{static_cast<unsigned char>(got_[i])} << (8 * i);
    if (got_.size() < 4 + len) return std::nullopt;
    std::string body = got_.substr(4, len);
    got_.erase(0, 4 + len);
    return body;
  }
  // Returns the helper's exit code after it sees end of input, or −1 when it ended by a signal.
  int finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string got_;
};

// Standard base64 with padding: "M" becomes "TQ==" and "Ma" becomes "TWE=". The loop handles whole
// groups of three, and the tail handles the one or two bytes left over.
std::string base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out.push_back(abc[(v >> (6 * k)) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

TEST(BrowserExchange, AShotSentThroughTheRealHelperBecomesAShotAndTheHelperSaysImported) {
  LibraryFixture f;  // the helper inherits MIRELANTA_HOME from here
  const fs::path home = data_home_dir();
  SharedLibrary lib = f.share();
  fs::create_directories(inbox::inbox_dir(home));
  test::RecordingSink sink;

  (void)inbox_cycle(home, lib);  // a fresh heartbeat: the helper waits for the answer
  const std::string png = test::png_bytes(test::seeded_picture(40, 30, 11));
  Helper helper;
  helper.send(OrderedJson{{"type", "shot"},
                          {"data", "data:image/png;base64," + base64(png)},
                          {"title", "Оплата — квитанція"},
                          {"browser", "Chromium"},
                          {"url", "https://example.org/pay"}}
                  .dump());
  // Plays the program's browser thread until the helper replies.
  std::vector<ShotView> added;
  auto await_reply = [&]() -> std::optional<std::string> {
    // Up to two minutes: the helper is a process of its own, slow to start on a busy machine.
    for (auto until = std::chrono::steady_clock::now() + 2min; std::chrono::steady_clock::now() < until;) {
      auto cycle = inbox_cycle(home, lib);
      announce_shots(sink, cycle);
      added.insert(added.end(), cycle.begin(), cycle.end());
      if (auto r = helper.reply()) return r;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  };
  auto reply = await_reply();
  ASSERT_TRUE(reply) << "no reply from the helper";
  ASSERT_EQ(added.size(), 1u);
  auto r = OrderedJson::parse(*reply);
  EXPECT_EQ(r["imported"], true) << *reply;
  EXPECT_EQ(r["ok"], true) << *reply;
  EXPECT_EQ(r["duplicate"], false);
  EXPECT_EQ(r["path"], added[0].path);
  EXPECT_EQ(added[0].app, "Chromium");
  EXPECT_EQ(added[0].title, "Оплата — квитанція");
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].name, "shot-added");
  test::with_state(lib, [&](LibraryState& s) {
    const Record* rec = s.shots.find(added[0].id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->source, "browser");
    EXPECT_TRUE(fs::exists(rec->path));
  });

  // The same picture again is a duplicate, and the exchange leaves nothing behind.
  helper.send(OrderedJson{{"type", "shot"}, {"data", base64(png)}}.dump());
  auto again = await_reply();
  ASSERT_TRUE(again);
  // A duplicate reply carries a null path and adds no shot.
  EXPECT_EQ(*again, R"({"duplicate":true,"error":null,"imported":true,"ok":true,"path":null})");
  EXPECT_EQ(added.size(), 1u);
  // Closing input ends the helper with exit code 0, and no job, picture or answer file is left in
  // the inbox.
  EXPECT_EQ(helper.finish(), 0);
  EXPECT_TRUE(fs::is_empty(inbox::inbox_dir(home)));
}

}  // namespace
}  // namespace mir
