/*
 * Byte streams over file descriptors and memory. Reads retry after signal interruptions, writes
 * loop until every byte has been written, and the memory source hands out its view piece by piece.
 */
#include "io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/inbox.h"

namespace mir::host {

Result<std::size_t> FdSource::read_some(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    // A result of 0 means end of file, matching the ByteSource rule that 0 comes only at the end.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return err(inbox::os_error_code_text(errno));
  }
}

Status FdSink::write_all(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may accept fewer bytes than asked, so the loop advances by n and tries again.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(inbox::os_error_code_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::size_t> MemorySource::read_some(char* buf, std::size_t n) {
  // Takes min(n, remaining); once the view is empty, every call returns 0, the end of input.
  std::size_t k = n < data_.size() ? n : data_.size();
  if (k > 0) std::memcpy(buf, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

}  // namespace mir::host
