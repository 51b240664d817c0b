// The recognition queue: the background worker of thread "ocr". A shot is
// queued while its `ocr` is 3. Each cycle takes up to 4 queued shots outside
// the trash, newest first, recognises them without holding the library lock
// (several at once when the machine has the cores), and stores the results in
// that order through `set_shot_text`, announcing each with `shot-updated` and
// `ocr-progress`. With nothing queued it idles up to 15 s in 250 ms steps and
// wakes early on the wake flag.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "library/state.h"
#include "library/texts.h"
#include "ocr/engine.h"

namespace mir {

class EventSink;

inline constexpr const char* kNoEngineText = "модуль розпізнавання не знайдено — перевстановіть програму";
inline constexpr std::size_t kOcrBatch = 4;
inline constexpr int kOcrIdleSteps = 60;
inline constexpr std::chrono::milliseconds kOcrIdleStep{250};

// Counts of the shots outside the trash by recognition state.
struct OcrStatus {
  uint64_t done = 0;    // ocr 1
  uint64_t queued = 0;  // ocr 3
  uint64_t failed = 0;  // ocr 2
  bool engine = false;  // an engine was found at start
  bool operator==(const OcrStatus&) const = default;
};

OcrStatus ocr_status_of(const LibraryState& state, bool engine_present);
OrderedJson ocr_status_json(const OcrStatus& status);  // {"done","queued","failed","engine"}
// "ocr-progress" to every window; a failure to emit is ignored.
void emit_ocr_progress(EventSink& events, const OcrStatus& status);

struct BatchItem {
  std::string id;
  std::string path;
  bool operator==(const BatchItem&) const = default;
};
// The queued shots outside the trash, largest ts first (ties in library order),
// at most kOcrBatch.
std::vector<BatchItem> select_batch(const LibraryState& state);

// Recognises one image file with the given languages (blocking).
using Recognizer = std::function<Recognition(const std::string& path, const std::vector<std::string>& langs)>;

// The recogniser of the running program: the whole-file way with the engine,
// or the no-engine failure text.
Recognizer engine_recognizer(std::optional<OcrEngine> engine);

struct OcrQueueDeps {
  EventSink& events;
  bool engine_present = false;
  Recognizer recognize;
  std::function<bool()> take_wake;                          // the wake flag
  std::function<void(std::chrono::milliseconds)> sleep;     // one idle step
  std::size_t parallel = 1;                                 // items recognised at once
};
// Real wake flag, real sleep, parallel runs by the machine's cores.
OcrQueueDeps ocr_queue_deps(EventSink& events, const std::optional<OcrEngine>& engine);

enum class OcrCycle { Poisoned, Idled, Worked };
// One cycle: select, then idle (nothing queued) or recognise and store.
OcrCycle run_ocr_cycle(const SharedLibrary& library, OcrQueueDeps& deps);
// At most kOcrIdleSteps steps; ends at once when the wake flag was set.
void ocr_idle(OcrQueueDeps& deps);

// The body of thread "ocr": cycles until the lock is found poisoned.
void ocr_loop(const SharedLibrary& library, OcrQueueDeps deps);

// Starts thread "ocr"; the error is the system's when it cannot be started.
Status start_ocr_thread(EventSink& events, std::optional<OcrEngine> engine, SharedLibrary library);

}  // namespace mir
