// A fixed set of worker threads for the page's asynchronous commands. Jobs run
// in any order; a job that throws is caught (and reported through its own
// answer by the caller), so a worker never ends the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mir {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads, std::string name = "worker");
  // Finishes the queued jobs and joins (tests); the program leaves through _exit.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  std::size_t size() const { return threads_.size(); }

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mir
