/*
 * Realigns the text index in bounded steps, taking the library lock for each step and releasing it
 * between steps so other work can interleave. A quick check first returns at once when no work is
 * left. After the final step, rows of shots that are gone are dropped.
 */
#include "library/index_rebuild.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "common/time.h"
#include "library/paths.h"
#include "library/record.h"

namespace mir {

bool realign_text_index_beside(const SharedLibrary& lib, std::int64_t rows,
                               const std::function<void(const RealignStep&)>& progress) {
  {
    auto guard = lock_library(lib);
    if (!guard) return false;
    auto left = text_index_work_left((*guard)->db);
    // If the work-left query itself fails, the loop still runs and reports its own error.
    if (left && !*left) return true;
  }
  const std::int64_t started = now_ms();
  append_ocr_log("Перебудова текстового індексу почалася");
  for (;;) {
    RealignStep step;
    {
      auto guard = lock_library(lib);
      if (!guard) return false;
      Db& db = (*guard)->db;
      auto done = realign_text_index_step(db, rows);
      if (!done) {
        append_ocr_log(fmt::format("Перебудова текстового індексу не вдалася: {}", done.error()));
        return false;
      }
      step = *done;
      if (step.done) {
        append_ocr_log(fmt::format("Текстовий індекс перебудовано за {:.1f} с",
                                   static_cast<double>(now_ms() - started) / 1000.0));
        // A failed cleanup is only logged; the realignment still counts as done.
        if (auto st = drop_orphan_rows(db); !st)
          append_ocr_log(fmt::format("Прибирання осиротілих рядків бази не вдалося: {}", st.error()));
      }
    }
    // Called outside the lock so a slow callback does not hold up other threads.
    if (progress) progress(step);
    if (step.done) return true;
    // A released mutex is easily taken straight back: the threads waiting for
    // the lock get it before the next step.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace mir
