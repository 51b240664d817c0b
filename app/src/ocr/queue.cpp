/*
 * Runs the background recognition queue. start_ocr_thread starts a detached thread that repeats
 * run_ocr_cycle until the library lock is poisoned. Each cycle copies the languages and picks up
 * to kOcrBatch of the newest queued shots under the lock, then releases it. The batch is
 * recognised through BatchRuns. For each result, in batch order, the cycle locks again to store
 * the text and emits shot-updated and ocr-progress. An empty batch instead waits in ocr_idle until
 * the wake flag that the commands set is taken, or the idle steps run out.
 */
#include "ocr/queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include "library/recognition_wake.h"
#include "library/views.h"
#include "ocr/recognize.h"
#include "platform/event_sink.h"

namespace mir {

namespace {

Recognition recognize_guarded(const Recognizer& recognize, const BatchItem& item,
                              const std::vector<std::string>& langs) {
  // Exceptions become a string result, the same form engine_recognizer gives without an engine.
  // One bad picture then neither ends the batch nor leaves a worker's promise unset.
  try {
    return recognize(item.path, langs);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("невідома помилка");
  }
}

// Recognises the batch on up to `parallel` threads; results are taken in
// batch order through the futures.
class BatchRuns {
 public:
  BatchRuns(const std::vector<BatchItem>& batch, const std::vector<std::string>& langs, const OcrQueueDeps& deps)
      : batch_(batch), langs_(langs), recognize_(deps.recognize), promises_(batch.size()) {
    for (auto& p : promises_) futures_.push_back(p.get_future());
    // With one thread or fewer, no workers start, and take() recognises each item on the calling
    // thread.
    const std::size_t threads = std::min(deps.parallel, batch.size());
    if (threads <= 1) return;
    for (std::size_t t = 0; t < threads; ++t) {
      workers_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "ocr-run");
        // The shared atomic counter hands each index to exactly one worker. Items are taken in
        // rising order, which matches the order in which take() asks for them.
        for (std::size_t i; (i = next_.fetch_add(1)) < batch_.size();) {
          promises_[i].set_value(recognize_guarded(recognize_, batch_[i], langs_));
        }
      });
    }
  }
  // The destructor joins every worker before the referenced batch, languages and recognizer, all
  // owned by the caller, can go away.
  ~BatchRuns() {
    for (auto& w : workers_) w.join();
  }
  BatchRuns(const BatchRuns&) = delete;
  BatchRuns& operator=(const BatchRuns&) = delete;

  Recognition take(std::size_t i) {
    if (workers_.empty()) return recognize_guarded(recognize_, batch_[i], langs_);
    // This blocks until a worker has set item i.
    return futures_[i].get();
  }

 private:
  // These are references, so BatchRuns must not outlive the caller's batch, langs and deps.
  const std::vector<BatchItem>& batch_;
  const std::vector<std::string>& langs_;
  const Recognizer& recognize_;
  std::vector<std::promise<Recognition>> promises_;
  std::vector<std::future<Recognition>> futures_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

}  // namespace

OcrStatus ocr_status_of(const LibraryState& state, bool engine_present) {
  OcrStatus s;
  s.engine = engine_present;
  for (const Record& r : state.shots) {
    // Trashed shots are not counted. Among the rest, state 1 counts as done, 3 as queued and 2 as
    // failed, and other values are not counted.
    if (r.trashed) continue;
    if (r.ocr == 1) ++s.done;
    else if (r.ocr == 3) ++s.queued;
    else if (r.ocr == 2) ++s.failed;
  }
  return s;
}

OrderedJson ocr_status_json(const OcrStatus& status) {
  OrderedJson j = OrderedJson::object();
  j["done"] = status.done;
  j["queued"] = status.queued;
  j["failed"] = status.failed;
  j["engine"] = status.engine;
  return j;
}

void emit_ocr_progress(EventSink& events, const OcrStatus& status) {
  (void)events.emit("ocr-progress", dump_compact(ocr_status_json(status)));
}

std::vector<BatchItem> select_batch(const LibraryState& state) {
  std::vector<const Record*> queued;
  for (const Record& r : state.shots) {
    if (r.ocr == 3 && !r.trashed) queued.push_back(&r);
  }
  const std::size_t n = std::min(queued.size(), kOcrBatch);
  // Only the first n entries are ordered. Comparing pointers is a valid tie-break because they
  // point into one container, in library order.
  std::partial_sort(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n), queued.end(),
                    [&](const Record* a, const Record* b) {
                      // Newest first; equal times keep library order (pointers follow it).
                      return a->ts != b->ts ? a->ts > b->ts : a < b;
                    });
  std::vector<BatchItem> batch;
  // The id and path are copied, so the batch stays valid after the lock is released.
  for (std::size_t i = 0; i < n; ++i) batch.push_back({queued[i]->id.str(), queued[i]->path});
  return batch;
}

Recognizer engine_recognizer(std::optional<OcrEngine> engine) {
  return [engine = std::move(engine)](const std::string& path, const std::vector<std::string>& langs) -> Recognition {
    // Without an engine, every item gets kNoEngineText as its result.
    if (!engine) return std::string(kNoEngineText);
    auto result = ocr_image_file(*engine, path, langs);
    if (!result) return result.error();
    return std::move(result).value();
  };
}

OcrQueueDeps ocr_queue_deps(EventSink& events, const std::optional<OcrEngine>& engine) {
  // hardware_concurrency may return 0, hence the floor of 1. Half the cores, clamped to between 1
  // and kOcrBatch, gives 4 threads on 8 cores and 1 thread on 1 core.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return OcrQueueDeps{events,
                      engine.has_value(),
                      engine_recognizer(engine),
                      [] { return take_ocr_wake(); },
                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                      std::clamp<std::size_t>(cores / 2, 1, kOcrBatch)};
}

void ocr_idle(OcrQueueDeps& deps) {
  // The wait is at most kOcrIdleSteps × kOcrIdleStep. It returns as soon as the wake flag is
  // taken, so newly queued shots start within one step.
  for (int step = 0; step < kOcrIdleSteps; ++step) {
    if (deps.take_wake()) return;
    deps.sleep(kOcrIdleStep);
  }
}

OcrCycle run_ocr_cycle(const SharedLibrary& library, OcrQueueDeps& deps) {
  std::vector<std::string> langs;
  std::vector<BatchItem> batch;
  {
    auto guard = lock_library(library);
    // A poisoned lock makes ocr_loop stop.
    if (!guard) return OcrCycle::Poisoned;
    langs = (*guard)->settings.ocr_langs;
    batch = select_batch(**guard);
  }
  if (batch.empty()) {
    ocr_idle(deps);
    return OcrCycle::Idled;
  }
  // The workers start in the constructor, so recognition is already under way when take() is first
  // called.
  BatchRuns runs(batch, langs, deps);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Recognition result = runs.take(i);
    auto guard = lock_library(library);
    // When the lock cannot be taken, the result is dropped, and the next cycle returns Poisoned.
    if (!guard) continue;
    LibraryState& state = **guard;
    // A shot removed meanwhile, or a failed write: no shot-updated; the shot
    // stays queued in memory after a failed write and comes back next cycle.
    if (auto view = set_shot_text(state, batch[i].id, result)) {
      (void)emit_shot_event(deps.events, "shot-updated", *view);
    }
    // Progress is sent after every item, even when the shot was gone and no shot-updated was sent.
    emit_ocr_progress(deps.events, ocr_status_of(state, deps.engine_present));
  }
  return OcrCycle::Worked;
}

void ocr_loop(const SharedLibrary& library, OcrQueueDeps deps) {
  while (run_ocr_cycle(library, deps) != OcrCycle::Poisoned) {
  }
}

Status start_ocr_thread(EventSink& events, std::optional<OcrEngine> engine, SharedLibrary library) {
  try {
    // `events` is captured by reference and must outlive the detached thread. The engine and the
    // library are moved into it.
    std::thread([&events, engine = std::move(engine), library = std::move(library)] {
      pthread_setname_np(pthread_self(), "ocr");
      try {
        ocr_loop(library, ocr_queue_deps(events, engine));
      } catch (...) {
        // A failure under the lock has poisoned it; the queue ends either way.
      }
    }).detach();
  } catch (const std::system_error& e) {
    // A failure to create the thread is returned as an error instead of being thrown.
    return err(e.what());
  }
  return {};
}

}  // namespace mir
