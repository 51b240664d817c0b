#include "log.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/data_home.h"
#include "common/files.h"
#include "common/inbox.h"

namespace mir::host {
namespace fs = std::filesystem;

fs::path host_home_dir() { return data_home_dir(); }

Status ensure_host_home(const fs::path& home) {
  if (home == data_home_dir()) {
    auto checked = ensure_data_home();
    if (!checked) return std::move(checked).take_error();
  }
  return inbox::make_private_dir(home);
}

void append_host_log(const fs::path& home, std::string_view text) {
  if (!ensure_host_home(home)) return;
  const fs::path log = home / "host.log";
  struct stat st{};
  if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kLogRotateAbove)
    (void)std::rename(log.c_str(), (home / "host.old.log").c_str());
  // A link planted in the data home is never written through, and a FIFO
  // never waited on (the browser would wait with us): such an entry makes way.
  auto fd = open_own_file(log, WriteOpen::Append, 0600);
  if (!fd) return;
  std::string line = std::to_string(now_unix_ms());
  line += ' ';
  line.append(text);
  line += '\n';
  (void)write_all_fd(fd->get(), line);
}

std::uint64_t now_unix_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace mir::host
