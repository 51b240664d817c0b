/*
 * Runs submitted jobs on a fixed set of threads sharing one mutex-guarded queue: submit appends a
 * job and wakes one thread, each thread takes jobs from the front and runs them outside the lock,
 * and the destructor sets stopping_ and joins every thread.
 */
#include "util/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace mir {

WorkerPool::WorkerPool(std::size_t threads, std::string name) {
  threads = std::max<std::size_t>(threads, 1);
  name.resize(std::min<std::size_t>(name.size(), 15));  // the kernel's limit
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run(); });
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A thread ends only when stopping_ is set and the queue is empty, so jobs queued before
      // destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // The job's own answer path reports failures; nothing may end the worker.
    }
  }
}

}  // namespace mir
