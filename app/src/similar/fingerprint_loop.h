// The fingerprint thread: finds shots that lack a fingerprint (older libraries,
// failed stores), computes them in batches of 64 without the library lock,
// stores them, and tells the page with "stacks-changed" that the similar stacks
// may have changed. A shot whose pictures cannot be read joins the library's
// failed set and is not tried again in this run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "image/fingerprint.h"
#include "library/state.h"

namespace mir {

class EventSink;

inline constexpr std::size_t kFingerprintBatch = 64;
inline constexpr std::chrono::milliseconds kFingerprintFirstWait{5'000};
inline constexpr std::chrono::milliseconds kFingerprintRest{60'000};

// Not in the trash, no fingerprint yet, and not failed before in this run.
bool needs_fingerprint(const LibraryState& state, const Record& r);

// Decodes the picture file (any format the decoder reads); none when it cannot.
std::optional<ImageFingerprint> fingerprint_file(const std::filesystem::path& path);

class FingerprintLoop {
 public:
  using Fingerprinter = std::function<std::optional<ImageFingerprint>(const std::filesystem::path&)>;
  // Waits for the given time; false when the loop is to end.
  using Waiter = std::function<bool(std::chrono::milliseconds)>;

  // Without a waiter the loop sleeps on its own until `stop`.
  FingerprintLoop(SharedLibrary lib, EventSink& sink, Fingerprinter fingerprint = fingerprint_file,
                  Waiter wait = {});

  // One cycle: batches until none is left (or the lock is poisoned, or a store
  // failed); then the log line and the event when anything was computed.
  // Answers the cycle's count.
  std::uint64_t run_cycle();
  // The thread body: the first wait, then cycles with a rest between them.
  void run();
  void stop();

 private:
  bool sleep(std::chrono::milliseconds d);

  SharedLibrary lib_;
  EventSink& sink_;
  Fingerprinter fingerprint_;
  Waiter wait_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace mir
