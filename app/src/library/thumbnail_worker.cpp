/*
 * Runs thumbnail remakes on a background thread. `remake()` queues a job under `mutex_` and wakes
 * the thread. `run()` waits and calls `drain()`, which pops one job at a time and does the work
 * outside the mutex. An id stays in `queued_` until its job ends, so a shot listed twice meanwhile
 * is queued once.
 */
#include "library/thumbnail_worker.h"

#include <pthread.h>

#include "library/paths.h"
#include "library/thumbnails.h"
#include "platform/event_sink.h"

namespace mir {

ThumbnailWorker::ThumbnailWorker(SharedLibrary lib, EventSink& sink, bool start_thread)
    : lib_(std::move(lib)), sink_(sink) {
  if (start_thread) thread_ = std::thread([this] { run(); });
}

ThumbnailWorker::~ThumbnailWorker() {
  {
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ThumbnailWorker::remake(const LibraryState& state, const Record& r) {
  std::lock_guard l(mutex_);
  // The insert fails when the id is already waiting or in work.
  if (!queued_.insert(r.id.str()).second) return;
  queue_.push_back(Job{state.library, r});
  cv_.notify_one();
}

void ThumbnailWorker::work(const Job& job) {
  if (!remake_thumbnail(job.library, job.record)) return;  // listed again later, tried again then
  std::optional<ShotView> view;
  {
    auto guard = lock_library(lib_);
    if (!guard) return;
    // The shot may have been deleted while its thumbnail was made; then no event is sent.
    if (const Record* r = find_shot((*guard)->shots, job.record.id)) view = shot_view(**guard, *r);
  }
  if (view) (void)emit_shot_event(sink_, "shot-updated", *view);
}

void ThumbnailWorker::drain() {
  for (;;) {
    Job job;
    {
      std::lock_guard l(mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    work(job);
    std::lock_guard l(mutex_);
    // Erased after the work whether it succeeded or not, so a later listing can queue a failed id
    // again.
    queued_.erase(job.record.id.str());
  }
}

void ThumbnailWorker::run() {
  pthread_setname_np(pthread_self(), "thumbs");
  for (;;) {
    {
      std::unique_lock l(mutex_);
      // Stop wins over pending work: jobs still queued at destruction are dropped.
      cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
    }
    try {
      drain();
    } catch (const std::exception& e) {
      append_ocr_log(std::string("Мініатюри: збій: ") + e.what());
    }
  }
}

}  // namespace mir
