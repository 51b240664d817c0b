#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace mir {

RegularFile read_regular_file(const std::filesystem::path& path, bool follow_links) {
  RegularFile f;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    if (!follow_links && errno == ELOOP) {
      // O_NOFOLLOW refuses a link with ELOOP; a real loop is refused the same way.
      f.not_regular = true;
    } else {
      f.error = errno;
    }
    return f;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    f.error = errno;
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.not_regular = true;
    return f;
  }
  f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.bytes.resize(f.size);
  std::size_t got = 0;
  char more[4096];
  for (;;) {
    // The size is known; a file that grows meanwhile is read to its new end.
    bool into_buffer = got < f.bytes.size();
    ssize_t n = into_buffer ? ::read(fd.get(), f.bytes.data() + got, f.bytes.size() - got)
                            : ::read(fd.get(), more, sizeof more);
    if (n > 0) {
      if (!into_buffer) f.bytes.append(more, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    f.error = errno;
    f.bytes.clear();
    return f;
  }
  f.bytes.resize(got);
  return f;
}

}  // namespace mir
