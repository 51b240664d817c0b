#include "util/named_thread.h"

#include <pthread.h>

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

}  // namespace mir
