#include "similar/fingerprint_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "image/decode.h"
#include "library/add_shot.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "platform/event_sink.h"

namespace mir {

bool needs_fingerprint(const LibraryState& state, const Record& r) {
  return !r.trashed && !state.fingerprints.contains(r.id) && !state.failed_fingerprints.contains(r.id);
}

std::optional<ImageFingerprint> fingerprint_file(const std::filesystem::path& path) {
  auto picture = decode_image_file(path);
  if (!picture) return std::nullopt;
  return image_fingerprint(*picture);
}

FingerprintLoop::FingerprintLoop(SharedLibrary lib, EventSink& sink, Fingerprinter fingerprint,
                                 Waiter wait)
    : lib_(std::move(lib)), sink_(sink), fingerprint_(std::move(fingerprint)), wait_(std::move(wait)) {}

std::uint64_t FingerprintLoop::run_cycle() {
  struct Item {
    std::string id;
    std::optional<std::filesystem::path> thumb;
    std::filesystem::path file;
  };
  std::uint64_t count = 0;
  // Each batch's walk goes on where the last one stopped: walking from the
  // first shot every time held the library lock over the whole list for each
  // 64 shots of a large library that has none. A shot that moved before the
  // cursor meanwhile (others purged) waits for the next cycle.
  std::size_t next = 0;
  for (;;) {
    std::vector<Item> batch;
    {
      auto guard = lock_library(lib_);
      if (!guard) break;
      const LibraryState& state = **guard;
      std::size_t i = std::min(next, state.shots.size());
      for (; i < state.shots.size() && batch.size() < kFingerprintBatch; ++i) {
        const Record& r = state.shots[i];
        if (!needs_fingerprint(state, r)) continue;
        auto thumb = thumbnail_path(state.library, r.id);
        batch.push_back(Item{r.id.str(), thumb ? std::optional(std::move(*thumb)) : std::nullopt, r.path});
      }
      next = i;
    }
    if (batch.empty()) break;

    std::vector<std::pair<std::string, ImageFingerprint>> done;
    std::vector<std::string> failed;
    for (auto& item : batch) {
      std::optional<ImageFingerprint> fp;
      if (item.thumb) fp = fingerprint_(*item.thumb);
      if (!fp) fp = fingerprint_(item.file);
      if (fp) {
        done.emplace_back(std::move(item.id), *fp);
      } else {
        failed.push_back(std::move(item.id));
      }
    }

    bool stored = true;
    {
      auto guard = lock_library(lib_);
      if (guard) {
        LibraryState& state = **guard;
        if (!done.empty()) stored = static_cast<bool>(store_fingerprints(state, done));
        state.failed_fingerprints.insert(failed.begin(), failed.end());
      }
    }
    count += done.size();
    // The same shots would make the very next batch: rest instead, and try
    // them again in the next cycle.
    if (!stored) break;
  }
  if (count > 0) {
    append_ocr_log(fmt::format("Схожі скріни: пораховано відбитки {} скрінів", count));
    (void)sink_.emit("stacks-changed", "null");
  }
  return count;
}

bool FingerprintLoop::sleep(std::chrono::milliseconds d) {
  if (wait_) return wait_(d);
  std::unique_lock l(mutex_);
  return !cv_.wait_for(l, d, [this] { return stop_; });
}

void FingerprintLoop::run() {
  if (!sleep(kFingerprintFirstWait)) return;
  for (;;) {
    try {
      (void)run_cycle();
    } catch (const std::exception& e) {
      // A failure under the lock has poisoned it; the next cycles end at once.
      append_ocr_log(fmt::format("Схожі скріни: збій: {}", e.what()));
    } catch (...) {
      append_ocr_log("Схожі скріни: збій");
    }
    if (!sleep(kFingerprintRest)) return;
  }
}

void FingerprintLoop::stop() {
  {
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

}  // namespace mir
