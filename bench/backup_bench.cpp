// backup_now of a 100,000-shot library: the whole command runs under the library
// lock, so its time is also how long every other library operation waits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "library/backup.h"
#include "library/paths.h"

namespace {
namespace fs = std::filesystem;
using namespace mir;

struct BenchLibrary {
  fs::path root;
  SharedLibrary lib;

  explicit BenchLibrary(int shots) {
    std::string tmpl = (fs::temp_directory_path() / "mir-backup-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    LibraryState s;
    s.library = root / "lib";
    fs::create_directories(meta_path(s.library, "thumbs"));
    s.db = std::move(open_database(meta_path(s.library, "library.db"))).value();
    if (!run_schema(s.db) || !migrate_schema(s.db)) std::abort();
    auto st = with_transaction(s.db, [&]() -> Status {
      for (int i = 0; i < shots; ++i) {
        Record r;
        r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
        r.path = fmt::format("/home/user/Pictures/Міреланта/shot-{}.png", i);
        r.app = "Firefox";
        r.source = "clipboard";
        r.sha256 = r.id + std::string(48, 'a');
        r.width = 1920;
        r.height = 1080;
        r.bytes = 250'000;
        r.ts = r.added = 1'700'000'000'000 + i;
        r.title = fmt::format("Рахунок №{} — оплата послуг", i);
        if (auto w = save_shot_row(s.db, r); !w) return w;
      }
      return {};
    });
    if (!st || !load_library(s)) std::abort();
    lib = std::make_shared<LibraryLock>(std::move(s));
  }
  ~BenchLibrary() {
    lib.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_BackupNow(benchmark::State& state) {
  BenchLibrary b(static_cast<int>(state.range(0)));
  std::int64_t t = now_ms();
  for (auto _ : state) {
    auto made = backup_now(b.lib, t += 1000);  // a new name each time, so pruning runs too
    if (!made) state.SkipWithError(made.error().c_str());
    benchmark::DoNotOptimize(made);
  }
  // The lock is held for the whole command; time one hold on its own.
  auto start = std::chrono::steady_clock::now();
  {
    auto g = lock_library(b.lib);
    auto made = create_backup(**g, t += 1000);
    benchmark::DoNotOptimize(made);
  }
  state.counters["lock_held_ms_per_call"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(BM_BackupNow)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
