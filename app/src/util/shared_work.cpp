/*
 * Worker threads take task numbers from one shared atomic counter until it passes `tasks`. The
 * first exception is kept under a mutex, and the counter is pushed to the end so that other
 * workers stop after their current task. The calling thread works as worker 0, then joins the rest
 * and rethrows.
 */
#include "util/shared_work.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mir {

unsigned worker_count(unsigned at_most) {
  // Example: 8 processors and at_most 4 give 4; hardware_concurrency 0 (unknown) gives 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(at_most, 1u));
}

void share_out(unsigned tasks, unsigned workers, const char* thread_name,
               const std::function<void(unsigned task, unsigned worker)>& work) {
  // Example: 3 tasks and 8 workers give 3; 0 tasks give 1 worker, which finds nothing to take.
  workers = std::clamp(workers, 1u, std::max(tasks, 1u));
  std::atomic<unsigned> taken{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto run = [&](unsigned worker) {
    try {
      // Post-increment hands out each number from 0 up exactly once across all workers.
      for (unsigned t; (t = taken++) < tasks;) work(t, worker);
    } catch (...) {
      const std::lock_guard hold(failure_lock);
      if (!failure) failure = std::current_exception();
      // Later increments start at `tasks` or above, so every loop ends at its next take.
      taken = tasks;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&, w] {
        ::pthread_setname_np(::pthread_self(), thread_name);
        run(w);
      });
    } catch (...) {
      // Those already started still run, and worker 0 always runs.
      break;  // fewer threads: the others take what is left
    }
  }
  run(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mir
