// The library at scale: loading it at start against a raw read of the same rows
// (target: at most 1.5 × the raw read, at 10,000, 100,000 and 1,000,000 shots)
// with the memory the loaded library holds; listing 100,000 shots for the page
// with their JSON (target under 300 ms with every file present), the folder and
// tag lists the side bar may ask again after a shot event, the same
// listing when 1,000 thumbnails are missing, adding one 1920 × 1080 screenshot
// (the PNG encode should be most of it), and the start's sweep of leftovers.
//
// The 1,000,000-shot library needs a few GB: run it alone, e.g.
//   flock /work/locks/bigmem build/bench/library_store --benchmark_filter=1000000
//
// The loads against their baseline, in one run:
//   build/bench/library_store --benchmark_filter='(RawLibraryRead|LoadLibrary)/(10000|100000)/'
// Each load reports x_raw_cpu and x_raw_wall: its fastest load over the fastest
// raw read of the same size in this run (the fastest pass is the one least
// disturbed on a shared machine), with both in ms (min_cpu_ms, min_wall_ms).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "image/encode.h"
#include "library/add_shot.h"
#include "library/backup.h"
#include "library/folders.h"
#include "library/paths.h"
#include "library/tags.h"
#include "library/thumbnails.h"
#include "library/views.h"
#include "util/dir_index.h"
#include "util/large_array.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

constexpr int kShots = 100'000;

void check(const Status& st) {
  if (!st) {
    fmt::print(stderr, "{}\n", st.error());
    std::abort();
  }
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

Record make_record(int i, const fs::path& library) {
  Record r;
  r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
  r.path = (library / fmt::format("2026-01-01_00-00-{:06}.png", i)).string();
  r.app = i % 3 ? "Firefox" : "Telegram Desktop";
  r.source = "clipboard";
  r.sha256 = r.id + std::string(48, 'a');
  r.width = 1920;
  r.height = 1080;
  r.bytes = 400'000 + static_cast<unsigned>(i);
  r.ts = r.added = 1'780'000'000'000 + i * 1000LL;
  r.ocr = 1;
  r.title = fmt::format("Рахунок за послуги № {}", i);
  r.has_text = i % 2 == 0;
  if (i % 5 == 0) r.tags = {"робота"};
  if (i % 7 == 0) r.folders = {1};
  return r;
}

struct World {
  fs::path root, library;
  explicit World(int shots) {
    root = fs::temp_directory_path() / fmt::format("mir-bench-lib-{}-{}", ::getpid(), shots);
    library = root / "lib";
    fs::create_directories(meta_path(library, "thumbs"));
    fs::create_directories(root / "home");
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    auto db = open_database(meta_path(library, "library.db"));
    check(run_schema(*db));
    check(migrate_schema(*db));
    check(with_transaction(*db, [&]() -> Status {
      ShotWriter writer(*db);
      auto fingerprint = Stmt::prepare(*db, "INSERT INTO phash (id, h) VALUES (?1, ?2)");
      if (!fingerprint) return std::move(fingerprint).take_error();
      for (int i = 0; i < shots; ++i) {
        Record r = make_record(i, library);
        if (auto st = writer.save_row(r); !st) return st;
        if (!r.folders.empty() || !r.tags.empty()) {
          if (auto st = writer.save_links(r); !st) return st;
        }
        std::array<std::uint8_t, 32> fp{};
        for (std::size_t k = 0; k < fp.size(); ++k) fp[k] = static_cast<std::uint8_t>(i * 131 + k * 7);
        fingerprint->reset();
        fingerprint->bind(1, r.id).bind_blob(2, fp.data(), fp.size());
        if (auto st = fingerprint->run(); !st) return st;
      }
      return db->exec("INSERT INTO folders VALUES (1, 'Робота', '#3c78d8', 1)");
    }));
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  LibraryState open_state() {
    LibraryState s;
    s.library = library;
    s.settings = default_settings();
    s.db = std::move(open_database(meta_path(library, "library.db"))).value();
    return s;
  }
  // The library loaded, with every file present.
  LibraryState loaded_with_files() {
    LibraryState s = open_state();
    check(load_library(s));
    touch_files(s);
    return s;
  }
  // An empty image file and an empty thumbnail for every shot: listing only checks
  // that they exist.
  void touch_files(const LibraryState& s) {
    for (const Record& r : s.shots) {
      std::ofstream(r.path).put('x');
      std::ofstream(*thumbnail_path(library, r.id)).put('x');
    }
  }
};

// One library per size, made at first use and removed when the program ends.
World& world(int shots = kShots) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[shots];
  if (!w) w = std::make_unique<World>(shots);
  return *w;
}

// The fastest pass of a benchmark, by its own thread's CPU time and by the
// clock (the figures that vary least between runs on a shared machine).
struct FastestPass {
  double cpu_ms = 1e300, wall_ms = 1e300;
  static double now_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  template <class Pass>
  void time(Pass pass) {
    const double cpu = now_ms(CLOCK_THREAD_CPUTIME_ID), wall = now_ms(CLOCK_MONOTONIC);
    pass();
    cpu_ms = std::min(cpu_ms, now_ms(CLOCK_THREAD_CPUTIME_ID) - cpu);
    wall_ms = std::min(wall_ms, now_ms(CLOCK_MONOTONIC) - wall);
  }
  void report(benchmark::State& st) const {
    st.counters["min_cpu_ms"] = cpu_ms;
    st.counters["min_wall_ms"] = wall_ms;
  }
};

// The raw reads' fastest passes by library size, for the loads' ratios.
std::map<std::int64_t, FastestPass>& raw_reads() {
  static std::map<std::int64_t, FastestPass> fastest;
  return fastest;
}

long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Bytes allocated now: small chunks and large ones from the heap, and the
// library's own large arrays.
double held_mb() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd + large_array::mapped_bytes()) / 1e6;
}

// load_library as at start, on a fresh connection each time. Every loaded
// state is kept to the end: each load then takes fresh memory as a start does,
// rather than the scattered chunks the previous one left. held_MB: what one
// loaded state keeps allocated (records, lists, indexes, fingerprints);
// faults: the pages a load touched first (a fresh page costs a fault and its
// zeroing, a quarter of a fresh load).
void load_library_bench(benchmark::State& st, bool keep) {
  World& w = world(static_cast<int>(st.range(0)));
  std::vector<LibraryState> kept;
  kept.reserve(static_cast<std::size_t>(st.max_iterations));
  double held = 0;
  long faults = 0;
  FastestPass fastest;
  for (auto _ : st) {
    st.PauseTiming();
    LibraryState& s = kept.emplace_back(w.open_state());
    const double before = held_mb();
    const long faults_before = minor_faults();
    st.ResumeTiming();
    fastest.time([&] { check(load_library(s)); });
    benchmark::DoNotOptimize(s.shots.size());
    st.PauseTiming();
    faults += minor_faults() - faults_before;
    held = held_mb() - before;
    if (!keep) kept.pop_back();
    st.ResumeTiming();
  }
  st.counters["shots"] = static_cast<double>(st.range(0));
  st.counters["held_MB"] = held;
  st.counters["peak_rss_MB"] = peak_rss_mb();
  st.counters["faults"] = static_cast<double>(faults) / static_cast<double>(st.iterations());
  fastest.report(st);
  if (auto raw = raw_reads().find(st.range(0)); raw != raw_reads().end()) {
    st.counters["x_raw_cpu"] = fastest.cpu_ms / raw->second.cpu_ms;
    st.counters["x_raw_wall"] = fastest.wall_ms / raw->second.wall_ms;
  }
}

void BM_LoadLibrary(benchmark::State& st) { load_library_bench(st, true); }
// The same, each state freed before the next load: the memory is then the
// heap's again, as when a restored backup is loaded into a running program.
void BM_LoadLibraryReusingMemory(benchmark::State& st) { load_library_bench(st, false); }

// The baseline: the same five queries stepped to the end, every column of every
// row read in place (texts and blobs as pointer and length, nothing copied or kept).
void BM_RawLibraryRead(benchmark::State& st) {
  World& w = world(static_cast<int>(st.range(0)));
  const char* const queries[] = {
      "SELECT id,path,app,source,sha256,width,height,bytes,ts,added,pinned,trashed,ocr,title,has_text,"
      "receipt,error,text_file,ocr_error,title_user,keep,receipt_user FROM shots",
      "SELECT shot_id, folder_id FROM shot_folders ORDER BY rowid",
      "SELECT shot_id, tag FROM shot_tags ORDER BY rowid",
      "SELECT id, name, color FROM folders ORDER BY created, id",
      "SELECT id, h FROM phash"};
  FastestPass fastest;
  for (auto _ : st) {
    st.PauseTiming();
    LibraryState s = w.open_state();
    st.ResumeTiming();
    std::size_t bytes = 0;
    fastest.time([&] {
      for (const char* sql : queries) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(s.db.get(), sql, -1, &q, nullptr) != SQLITE_OK) std::abort();
        while (sqlite3_step(q) == SQLITE_ROW) {
          const int columns = sqlite3_column_count(q);
          for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(q, c)) {
              case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(q, c)) & 1; break;
              case SQLITE_TEXT:
                benchmark::DoNotOptimize(sqlite3_column_text(q, c));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(q, c));
                break;
              case SQLITE_BLOB:
                benchmark::DoNotOptimize(sqlite3_column_blob(q, c));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(q, c));
                break;
              default: break;
            }
          }
        }
        sqlite3_finalize(q);
      }
    });
    benchmark::DoNotOptimize(bytes);
  }
  st.counters["shots"] = static_cast<double>(st.range(0));
  fastest.report(st);
  raw_reads()[st.range(0)] = fastest;
}

// Turn by turn per size, so both meet the same load of a shared machine.
BENCHMARK(BM_RawLibraryRead)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadLibrary)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadLibraryReusingMemory)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RawLibraryRead)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadLibrary)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadLibraryReusingMemory)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawLibraryRead)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLibrary)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLibraryReusingMemory)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

class SkipRemake : public ThumbnailRemaker {
 public:
  void remake(const LibraryState&, const Record&) override {}
};

void BM_ListShotViewsJson(benchmark::State& st) {
  LibraryState s = world().loaded_with_files();
  SkipRemake none;
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string json = shot_list_json(s, 1'790'000'000'000, none);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  st.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListShotViewsJson)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the side bar asks again after a shot event it cannot count itself (a
// shot that leaves a folder or the trash): the folder and tag lists of 100,000
// shots with their JSON, the folder counts checking each filed shot's file.
void BM_FolderAndTagLists(benchmark::State& st) {
  LibraryState s = world().loaded_with_files();
  for (auto _ : st) {
    std::string folders = folder_summaries_json(folder_summaries(s)).dump();
    std::string tags = tag_summaries_json(tag_summaries(s.shots)).dump();
    benchmark::DoNotOptimize(folders.data());
    benchmark::DoNotOptimize(tags.data());
  }
}
BENCHMARK(BM_FolderAndTagLists)->Unit(benchmark::kMillisecond)->Iterations(20);

// A real listing where 1,000 thumbnails were lost and are made again from their
// 1920 × 1080 pictures while the lock is held.
void BM_ListWithMissingThumbnails(benchmark::State& st) {
  World& w = world();
  LibraryState s = w.loaded_with_files();
  std::vector<std::uint8_t> px(1920u * 1080u * 4u);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 31) >> 5);
  std::string png = *encode_png(ImageView{1920, 1080, px});
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(s.shots[static_cast<std::size_t>(i)].path, std::ios::binary | std::ios::trunc) << png;
  }
  InlineThumbnailRemaker remaker;
  for (auto _ : st) {
    st.PauseTiming();
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      fs::remove(*thumbnail_path(w.library, s.shots[static_cast<std::size_t>(i)].id), ec);
    }
    st.ResumeTiming();
    auto views = list_shot_views(s, 1'790'000'000'000, remaker);
    benchmark::DoNotOptimize(views.data());
  }
}
BENCHMARK(BM_ListWithMissingThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddShot1080p(benchmark::State& st) {
  World& w = world();
  LibraryState s = w.open_state();
  std::vector<std::uint8_t> px(1920u * 1080u * 4u);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7) >> 4);
  std::uint32_t n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto copy = px;
    std::memcpy(copy.data(), &n, sizeof n);  // a new picture each time
    ++n;
    st.ResumeTiming();
    auto r = add_shot(s, 1920, 1080, std::move(copy), "Firefox", "clipboard", std::nullopt);
    if (r.kind != AddShotResult::Kind::Added) std::abort();
  }
}
BENCHMARK(BM_AddShot1080p)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PngEncode1080p(benchmark::State& st) {
  std::vector<std::uint8_t> px(1920u * 1080u * 4u);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7) >> 4);
  for (auto _ : st) benchmark::DoNotOptimize(encode_png(ImageView{1920, 1080, px}));
}
BENCHMARK(BM_PngEncode1080p)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace mir


namespace mir {
namespace {
// The directory reads alone, the floor of a listing.
void BM_ReadLibraryFolders(benchmark::State& st) {
  World& w = world();
  LibraryState s = w.loaded_with_files();
  for (auto _ : st) {
    DirIndex files;
    files.add_folder(w.library);
    files.add_folder(meta_path(w.library, "thumbs"));
    benchmark::DoNotOptimize(files.exists(s.shots[0].path));
  }
}
BENCHMARK(BM_ReadLibraryFolders)->Unit(benchmark::kMillisecond)->Iterations(5);

// The start's sweeps of leftovers at 100,000 shots with every file present
// (nothing to remove: the usual start), beside BM_LoadLibrary that they follow:
// the library folder's unfinished adds, then the thumbnails and backups.
template <class Sweep>
void sweep_at_start(benchmark::State& st, Sweep sweep) {
  World& w = world();
  LibraryState s = w.loaded_with_files();
  std::size_t removed = 0;
  for (auto _ : st) removed += sweep(s, w);
  if (removed != 0) std::abort();  // every file has its shot
}
void BM_SweepUnfinishedAdds(benchmark::State& st) {
  sweep_at_start(st, [](LibraryState& s, World&) {
    finish_interrupted_adds(s);
    return std::size_t{0};
  });
}
void BM_SweepThumbnailsAndBackups(benchmark::State& st) {
  sweep_at_start(st, [](LibraryState& s, World& w) {
    return remove_stray_thumbnails(s, now_ms()) + remove_unfinished_backups(w.library);
  });
}
BENCHMARK(BM_SweepUnfinishedAdds)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SweepThumbnailsAndBackups)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
