// How long a synchronous command waits for the library lock while a
// 3840 × 2160 screenshot is being added (target: under 100 ms).
//
// One thread adds pictures one after another; the "main thread" takes the lock
// every 5 ms, as page commands would, and records how long each take waited.
// "before": the caller holds the lock for the whole add (encoding included).
// "after": the add takes the lock itself and encodes without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "fresh_library.h"
#include "library/add_shot.h"
#include "screens.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_LockWaitWhileAdding4k(benchmark::State& st) {
  const bool after = st.range(0) == 1;
  const fs::path root = fs::temp_directory_path() / fmt::format("mir-bench-lock-{}-{}", ::getpid(), after);
  const Image base = bench::flat_ui(3840, 2160);
  constexpr int kAdds = 6;
  double max_wait = 0, sum_wait = 0, add_ms = 0;
  long waits = 0;
  for (auto _ : st) {
    SharedLibrary lib = bench::fresh_shared_library(root);
    std::atomic<bool> done{false};
    std::thread adder([&] {
      const auto t0 = Clock::now();
      for (int i = 0; i < kAdds; ++i) {
        std::vector<std::uint8_t> px = base.pixels;
        px[0] = static_cast<std::uint8_t>(i);  // a new picture each time
        AddShotResult r;
        if (after) {
          r = add_shot(lib, base.width, base.height, std::move(px), "Firefox", "clipboard", std::nullopt);
        } else {
          auto g = lock_library(lib);
          r = add_shot(**g, base.width, base.height, std::move(px), "Firefox", "clipboard", std::nullopt);
        }
        if (r.kind != AddShotResult::Kind::Added) std::abort();
      }
      add_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kAdds;
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto t0 = Clock::now();
      { auto g = lock_library(lib); }
      const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      max_wait = std::max(max_wait, waited);
      sum_wait += waited;
      ++waits;
    }
    adder.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  st.SetLabel(after ? "after: encoded outside the lock" : "before: whole add under the lock");
  st.counters["max_wait_ms"] = max_wait;
  st.counters["mean_wait_ms"] = waits ? sum_wait / static_cast<double>(waits) : 0;
  st.counters["add_ms"] = add_ms;
}
BENCHMARK(BM_LockWaitWhileAdding4k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
