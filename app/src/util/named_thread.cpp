/*
 * Starts detached, named threads that report any escaping exception on stderr, and lowers the
 * calling thread's scheduling priority by five nice steps.
 */
#include "util/named_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace mir {

Status start_named_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %s ended: %s\n", name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "thread %s ended\n", name.c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return {};
}

void run_below_desktop() {
  // Linux keeps a nice value per thread, addressed by its thread id.
  const id_t self = static_cast<id_t>(::gettid());
  // getpriority can rightly return -1, so only errno tells a failure apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, now + 5);
}

}  // namespace mir
