// A full disk for one test: while a FileSizeLimit lives, no file of this
// process can grow past `bytes`; a write beyond it fails with EFBIG as a write
// to a full file system fails with ENOSPC (the signal that would end the
// process is ignored meanwhile). Works without privileges, on any file system.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace mir::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }

  // Space returns.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
  bool lifted_ = false;
};

}  // namespace mir::test
