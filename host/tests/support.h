// Helpers shared by the host's tests: a scratch folder, frames, file times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "loop.h"

namespace mir::host::testing {

namespace fs = std::filesystem;

// mkdtemp creates a uniquely named folder that only its owner can open. The destructor first adds
// owner permissions to the top folder so removal can proceed, and ignores all errors.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mirelanta-host-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A 4-byte little-endian length followed by the body; for example, a 15-byte body gets the header
// 0F 00 00 00.
inline std::string frame(std::string_view body) {
  std::string out(4, '\0');
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(body);
  return out;
}

// Only a header, announcing n bytes that never follow; used for oversized and cut-off messages.
inline std::string length_only(std::uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

// Splits concatenated frames into their bodies; stops at a truncated one.
inline std::vector<std::string> bodies(std::string_view out) {
  std::vector<std::string> r;
  while (out.size() >= 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])) << (8 * i);
    // A frame whose body is incomplete ends parsing, and it and any later bytes are dropped.
    if (out.size() < 4 + static_cast<std::size_t>(n)) break;
    r.emplace_back(out.substr(4, n));
    out.remove_prefix(4 + n);
  }
  return r;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets a file's modification time to now + `offset_ms` (negative: in the past).
inline void set_mtime_from_now(const fs::path& p, std::int64_t offset_ms) {
  using namespace std::chrono;
  // Works in nanoseconds; an offset of -1500 places both times 1.5 seconds before now.
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() +
            offset_ms * 1'000'000;
  timespec times[2];
  // utimensat receives the same value for the access time and the modification time.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// lstat reports the link itself rather than its target. The result is 0 for a missing path, and
// the mask keeps the permission and special bits.
inline unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Virtual time: sleeping advances it at once and lets a test act in between,
// e.g. play the main program.
class FakeClock final : public Clock {
 public:
  std::uint64_t unix_ms() override { return unix; }
  std::int64_t steady_ms() override { return steady; }
  void sleep_ms(std::int64_t ms) override {
    steady += ms;
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }

  std::uint64_t unix = 1'700'000'000'000;
  std::int64_t steady = 0;
  int sleeps = 0;
  std::function<void(int)> on_sleep;
};

}  // namespace mir::host::testing
