/*
 * Writes real log lines into temporary folders and checks the results. Each line is a Unix
 * millisecond stamp, a blank and the text. The data home is created private and the log is 0600.
 * Rotation to host.old.log happens only once the log exceeds 262,144 bytes. A link standing as the
 * log is replaced, not followed, and no failure is reported.
 */
#include "log.h"

#include <gtest/gtest.h>

#include "support.h"

namespace mir::host {
namespace {

using namespace mir::host::testing;
namespace fs = std::filesystem;

TEST(HostLog, LinesCarryUnixMillisecondsAndCreateTheDataHome) {
  TempDir t;
  const fs::path home = t.path() / "a" / "home";
  // Reading the clock before and after the writes bounds the stamp each line may carry.
  const std::uint64_t before = now_unix_ms();
  append_host_log(home, "перший");
  append_host_log(home, "second");
  const std::uint64_t after = now_unix_ms();
  std::istringstream lines(slurp(home / "host.log"));
  std::string line;
  for (const char* text : {"перший", "second"}) {
    ASSERT_TRUE(std::getline(lines, line));
    auto blank = line.find(' ');
    // The stamp runs up to the first blank; the rest of the line is the logged text, Cyrillic
    // included.
    std::uint64_t ms = std::stoull(line.substr(0, blank));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(line.substr(blank + 1), text);
  }
  EXPECT_FALSE(std::getline(lines, line));
  // The missing "a" and "home" levels are created, and the data home gets 0700.
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(home / "host.log"), 0600u);
}

TEST(HostLog, RotatesOnlyAboveTheBound) {
  TempDir t;
  // A log of exactly 262,144 bytes is not rotated, and the new line is appended to it.
  spit(t.path() / "host.log", std::string(262'144, 'x'));
  append_host_log(t.path(), "kept");
  EXPECT_FALSE(fs::exists(t.path() / "host.old.log"));
  EXPECT_GT(fs::file_size(t.path() / "host.log"), 262'144u);

  spit(t.path() / "host.old.log", "older");
  const std::string full(262'145, 'y');
  spit(t.path() / "host.log", full);
  append_host_log(t.path(), "fresh");
  // One byte over the bound moves the whole log to host.old.log, replacing the older file there.
  EXPECT_EQ(slurp(t.path() / "host.old.log"), full);
  const std::string now = slurp(t.path() / "host.log");
  // After rotation the fresh log holds just the new stamped line.
  EXPECT_EQ(now.substr(now.find(' ')), " fresh\n");
}

TEST(HostLog, AFolderThatExistsKeepsItsModeAndLinksAreNotFollowed) {
  TempDir t;
  const fs::path home = t.path() / "shared";
  fs::create_directory(home);
  fs::permissions(home, fs::perms(0755));
  append_host_log(home, "one line");
  EXPECT_EQ(mode_of(home), 0755u);
  EXPECT_EQ(mode_of(home / "host.log"), 0600u);

  // A planted link in place of the log: nothing is written through it and the
  // file it names keeps its mode; the link makes way for the log.
  const fs::path other = t.path() / "other";
  fs::create_directory(other);
  spit(t.path() / "victim", "keep");
  fs::permissions(t.path() / "victim", fs::perms(0644));
  // The log's name is a link to a 0644 file outside the folder.
  fs::create_symlink(t.path() / "victim", other / "host.log");
  append_host_log(other, "through the link");
  EXPECT_EQ(slurp(t.path() / "victim"), "keep");
  EXPECT_EQ(mode_of(t.path() / "victim"), 0644u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(other / "host.log")));
  EXPECT_TRUE(slurp(other / "host.log").ends_with(" through the link\n"));
}

TEST(HostLog, FailuresAreSilent) {
  TempDir t;
  spit(t.path() / "file", "x");
  // The data home cannot be created under a regular file. The call still returns normally.
  append_host_log(t.path() / "file" / "home", "lost");  // cannot create the data home
  SUCCEED();
}

}  // namespace
}  // namespace mir::host
