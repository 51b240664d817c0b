// The library at scale: loading 100,000 shots at start (target under 1 s on one
// core, peak memory under 200 MB), listing them for the page with their JSON
// (target under 300 ms with every file present), the same listing when 1,000
// thumbnails are missing, adding one 1920 × 1080 screenshot (the PNG encode
// should be most of it), and the start's sweep of leftovers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "image/encode.h"
#include "library/add_shot.h"
#include "library/backup.h"
#include "library/paths.h"
#include "library/thumbnails.h"
#include "library/views.h"
#include "util/dir_index.h"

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
  World() {
    root = fs::temp_directory_path() / fmt::format("mir-bench-lib-{}", ::getpid());
    library = root / "lib";
    fs::create_directories(meta_path(library, "thumbs"));
    fs::create_directories(root / "home");
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    auto db = open_database(meta_path(library, "library.db"));
    check(run_schema(*db));
    check(migrate_schema(*db));
    check(with_transaction(*db, [&]() -> Status {
      for (int i = 0; i < kShots; ++i) {
        Record r = make_record(i, library);
        if (auto st = save_shot_row(*db, r); !st) return st;
        if (!r.folders.empty() || !r.tags.empty()) {
          if (auto st = save_shot_links(*db, r); !st) return st;
        }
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
  // An empty image file and an empty thumbnail for every shot: listing only checks
  // that they exist.
  void touch_files(const LibraryState& s) {
    for (const Record& r : s.shots) {
      std::ofstream(r.path).put('x');
      std::ofstream(*thumbnail_path(library, r.id)).put('x');
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_LoadLibrary(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    LibraryState s = w.open_state();
    check(load_library(s));
    benchmark::DoNotOptimize(s.shots.size());
  }
  st.counters["shots"] = kShots;
  st.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

class SkipRemake : public ThumbnailRemaker {
 public:
  void remake(const LibraryState&, const Record&) override {}
};

void BM_ListShotViewsJson(benchmark::State& st) {
  World& w = world();
  LibraryState s = w.open_state();
  check(load_library(s));
  w.touch_files(s);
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

// A real listing where 1,000 thumbnails were lost and are made again from their
// 1920 × 1080 pictures while the lock is held.
void BM_ListWithMissingThumbnails(benchmark::State& st) {
  World& w = world();
  LibraryState s = w.open_state();
  check(load_library(s));
  w.touch_files(s);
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
  LibraryState s = w.open_state();
  check(load_library(s));
  w.touch_files(s);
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
  LibraryState s = w.open_state();
  check(load_library(s));
  w.touch_files(s);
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
