// Remakes lost thumbnails off the library lock. A listing only queues them and
// answers at once; the worker decodes and writes each one on its own thread and
// then announces the shot with "shot-updated", so the page shows the new
// thumbnail. A lost `thumbs` folder thus never holds up the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "library/views.h"

namespace mir {

class EventSink;

class ThumbnailWorker : public ThumbnailRemaker {
 public:
  // `start_thread` false: nothing runs until `drain()` (for tests).
  ThumbnailWorker(SharedLibrary lib, EventSink& sink, bool start_thread = true);
  ~ThumbnailWorker() override;
  ThumbnailWorker(const ThumbnailWorker&) = delete;
  ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

  // Called with the library lock held: only queues.
  void remake(const LibraryState& state, const Record& r) override;
  // Works off the queue on the calling thread.
  void drain();

 private:
  struct Job {
    std::filesystem::path library;
    Record record;
  };
  void run();
  void work(const Job& job);

  SharedLibrary lib_;
  EventSink& sink_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::unordered_set<std::string> queued_;  // ids waiting, so a listing twice queues once
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mir
