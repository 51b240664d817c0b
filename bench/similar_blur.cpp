// Similar stacks on 10,000, 100,000 and 1,000,000 shots (targets:
// `similar_stacks` under 200 ms at 100,000 and 3 s at 1,000,000, the library
// lock held only for the snapshot) and the blur of a 3840 × 2160 full-frame
// area (target under 1 s).
//
// The fingerprints come from small synthetic screenshots drawn here: app
// layouts with flat title, status and side bars, text, pictures, nearly empty
// pages, exact and near copies. Flat bars and empty pages give many shots the
// same all-zero bands, so some band buckets hold a large part of the library.
//
// Baselines, in the same run: the plain band walk of the grouping (every pair
// of every bucket) on the first 10,000, 20,000 and 100,000 of the same shots
// (the latter once: it runs for half a minute or more), and the tap-by-tap blur.
// cpu_ms counts every thread: on a loaded machine it says more than the time.
//
// The stacks' table in one command (the 1,000,000-shot runs draw the shots
// and link a million files first, a few minutes; TMPDIR decides where):
//   bench/similar_blur --benchmark_filter='BM_(Grouping|GroupingPlain|StacksParts|SimilarStacksCommand)/'
// An earlier grouping is measured by the same bench built at its commit.
// BM_GroupingThreads gives the grouping on 1, 2, 4 and 8 threads side by side:
// what the threads buy shows only on a quiet machine. BM_GroupingPairTest
// gives it with pairs tested one at a time and eight at once.
// "Save a copy" with and without the shot decoded when the editor opened, in
// one run (/0 is the baseline):
//   bench/similar_blur --benchmark_filter='BM_BlurSaveFromEnter4K'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "blur/blur_region.h"
#include "blur/mosaic.h"
#include "image/encode.h"
#include "image/fingerprint.h"
#include "library/add_shot.h"
#include "library/db.h"
#include "library/paths.h"
#include "platform/event_sink.h"
#include "similar/band_grouping.h"
#include "similar/grouping.h"
#include "similar/member_files.h"
#include "similar/stacks.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

constexpr std::uint32_t kDrawW = 68, kDrawH = 64;  // 4 × the fingerprint's grid

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas() : img_(kDrawW, kDrawH, std::vector<std::uint8_t>(kDrawW * kDrawH * 4, 255)) {}
  // Fractions of the picture.
  void fill(double x, double y, double w, double h, Rgb c) {
    auto px = [](double v, std::uint32_t n) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * n); };
    for (std::uint32_t yy = px(y, kDrawH); yy < px(y + h, kDrawH); ++yy)
      for (std::uint32_t xx = px(x, kDrawW); xx < px(x + w, kDrawW); ++xx) {
        std::uint8_t* p = &img_.pixels[(yy * kDrawW + xx) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
      }
  }
  const Image& image() const { return img_; }

 private:
  Image img_;
};

struct App {
  Rgb bg, bar, side, ink;
  double title_h, status_h, side_w;
  bool title_text, status_text;
  int side_items;
};

struct Page {
  int app;
  std::uint64_t seed;     // the content
  int kind;               // 0 text, 1 pictures, 2 nearly empty, 3 table
  std::uint64_t change;   // 0, or a small change of a near copy
};

Rgb grey(int v) { return Rgb{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)}; }

std::vector<App> make_apps(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<App> apps;
  for (int i = 0; i < n; ++i) {
    const bool dark = u(rng) < 0.3;
    App a;
    a.bg = dark ? grey(20 + int(u(rng) * 25)) : grey(235 + int(u(rng) * 20));
    a.bar = dark ? grey(40 + int(u(rng) * 30)) : grey(200 + int(u(rng) * 40));
    a.side = dark ? grey(30 + int(u(rng) * 30)) : grey(220 + int(u(rng) * 30));
    a.ink = dark ? grey(200) : grey(30);
    a.title_h = 0.04 + u(rng) * 0.06;
    a.status_h = u(rng) < 0.45 ? 0.03 + u(rng) * 0.04 : 0;
    a.side_w = u(rng) < 0.4 ? 0.12 + u(rng) * 0.2 : 0;
    a.title_text = u(rng) < 0.4;
    a.status_text = u(rng) < 0.3;
    a.side_items = int(u(rng) * 8);
    apps.push_back(a);
  }
  return apps;
}

ImageFingerprint draw(const App& a, const Page& p) {
  std::mt19937_64 rng(p.seed);
  std::uniform_real_distribution<double> u(0, 1);
  Canvas c;
  c.fill(0, 0, 1, 1, a.bg);
  c.fill(0, 0, 1, a.title_h, a.bar);
  if (a.title_text) c.fill(0.4, a.title_h * 0.3, 0.2, a.title_h * 0.4, a.ink);
  if (a.status_h > 0) {
    c.fill(0, 1 - a.status_h, 1, a.status_h, a.bar);
    if (a.status_text) c.fill(0.02, 1 - a.status_h * 0.7, 0.15, a.status_h * 0.4, a.ink);
  }
  if (a.side_w > 0) {
    c.fill(0, a.title_h, a.side_w, 1 - a.title_h - a.status_h, a.side);
    for (int i = 0; i < a.side_items; ++i) c.fill(0.02, a.title_h + 0.05 + i * 0.06, a.side_w * 0.6, 0.02, a.ink);
  }
  const double left = a.side_w + 0.03, top = a.title_h + 0.03, bottom = 1 - a.status_h - 0.03;
  switch (p.kind) {
    case 0:  // text
      for (double y = top; y < bottom - 0.03; y += 0.045) {
        double x = left;
        const double end = 0.6 + u(rng) * 0.37;
        while (x < end) {
          const double w = 0.02 + u(rng) * 0.08;
          c.fill(x, y, std::min(w, end - x), 0.022, a.ink);
          x += w + 0.015;
        }
      }
      break;
    case 1:  // photos: textured blocks
      for (int k = 0; k < 1 + int(u(rng) * 4); ++k) {
        const double x = left + u(rng) * 0.5, y = top + u(rng) * 0.5;
        const double w = 0.1 + u(rng) * 0.4, h = 0.1 + u(rng) * 0.4;
        for (double yy = y; yy < y + h; yy += 1.0 / kDrawH)
          for (double xx = x; xx < x + w; xx += 1.0 / kDrawW)
            c.fill(xx, yy, 1.0 / kDrawW, 1.0 / kDrawH, Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
      }
      break;
    case 2:  // nearly empty: one button or none
      if (u(rng) < 0.5) c.fill(left + u(rng) * 0.5, top + u(rng) * 0.5, 0.1, 0.04, a.bar);
      break;
    default:  // table
      for (double y = top; y < bottom; y += 0.08) c.fill(left, y, 0.97 - left, 0.008, a.ink);
      for (int k = 0; k < 4; ++k) c.fill(left + k * 0.2 + u(rng) * 0.05, top, 0.006, bottom - top, a.ink);
      break;
  }
  if (p.change) {  // a near copy: a cursor, a changed word or a small popup
    std::mt19937_64 ch(p.change);
    std::uniform_real_distribution<double> v(0, 1);
    c.fill(0.1 + v(ch) * 0.8, 0.1 + v(ch) * 0.8, 0.03 + v(ch) * 0.08, 0.03, a.ink);
  }
  return image_fingerprint(c.image());
}

struct Shots {
  std::vector<ImageFingerprint> fps;
  std::vector<float> ratios;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

// One endless series of shots: the first n are the same whatever n is asked
// for later, so a smaller library is the start of a larger one.
class ShotSeries {
 public:
  ShotSeries() : rng_(2026), apps_(make_apps(rng_, 250)) {}

  const Shots& first(std::size_t n) {
    while (out_.fps.size() < n) next();
    return out_;
  }

 private:
  void next() {
    std::uniform_real_distribution<double> u(0, 1);
    const std::pair<std::uint32_t, std::uint32_t> screens[] = {
        {1920, 1080}, {2560, 1440}, {1366, 768}, {3840, 2160}, {1280, 1024}, {1080, 2400}, {1440, 900}};
    const double roll = u(rng_);
    std::pair<std::uint32_t, std::uint32_t> size;
    if (!pages_.empty() && roll < 0.08) {  // the same shot again
      const auto k = rng_() % pages_.size();
      pages_.push_back(pages_[k]);
      out_.fps.push_back(out_.fps[k]);
      size = out_.sizes[k];
    } else {
      Page p;
      if (!pages_.empty() && roll < 0.18) {  // nearly the same shot
        const auto k = rng_() % pages_.size();
        p = pages_[k];
        p.change = rng_() | 1;
        size = out_.sizes[k];
      } else {
        const double kind = u(rng_);  // text 60 %, photos 18 %, nearly empty 5 %, tables 17 %
        p = Page{int(rng_() % apps_.size()), rng_(), kind < 0.6 ? 0 : kind < 0.78 ? 1 : kind < 0.83 ? 2 : 3, 0};
        size = u(rng_) < 0.6 ? screens[rng_() % std::size(screens)]
                             : std::pair<std::uint32_t, std::uint32_t>{600 + std::uint32_t(rng_() % 1400),
                                                                       400 + std::uint32_t(rng_() % 800)};
      }
      pages_.push_back(p);
      out_.fps.push_back(draw(apps_[p.app], p));
    }
    out_.sizes.push_back(size);
    out_.ratios.push_back(float(size.first) / float(size.second));
  }

  std::mt19937_64 rng_;
  std::vector<App> apps_;
  std::vector<Page> pages_;
  Shots out_;
};

// The first n shots of the series (the vectors may hold more).
const Shots& shots(std::size_t n) {
  static ShotSeries series;
  return series.first(n);
}

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// ---- grouping ----------------------------------------------------------------------

void report_buckets(benchmark::State& state, std::size_t n) {
  const auto& s = shots(n);
  std::size_t biggest = 0;
  for (unsigned band = 0; band < kStackBands; ++band) {
    std::vector<std::uint32_t> count(1u << kStackBandBits);
    for (std::size_t i = 0; i < n; ++i) biggest = std::max<std::size_t>(biggest, ++count[band_key(s.fps[i], band)]);
  }
  state.counters["largest_bucket"] = double(biggest);
}

using GroupFn = std::vector<std::vector<std::uint32_t>> (*)(std::span<const ImageFingerprint>,
                                                            std::span<const float>);

// The first range(0) shots grouped by `group`.
void run_grouping(benchmark::State& state, GroupFn group) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& s = shots(n);
  std::size_t groups = 0;
  std::uint64_t digest = 0;
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) {
    auto g = group(std::span(s.fps).first(n), std::span(s.ratios).first(n));
    groups = g.size();
    benchmark::DoNotOptimize(g);
    // Every member of every group, in order: two builds (or the fast and the
    // plain walk) that print the same digest gave the same groups.
    digest = 0;
    for (const auto& members : g) {
      for (std::uint32_t i : members) digest = (digest ^ i) * 0x100000001b3ull;
      digest = (digest ^ 0xFFFFFFFFu) * 0x100000001b3ull;
    }
  }
  // All threads' time: on a loaded machine the wall time says little.
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu0) / double(state.iterations());
  state.counters["groups"] = double(groups);
  // The low 24 bits: a counter is a double, and it shows only a few digits.
  state.counters["groups_digest"] = double(digest & 0xFFFFFF);
  report_buckets(state, n);
}

void BM_Grouping(benchmark::State& state) {
  run_grouping(state, [](std::span<const ImageFingerprint> fps, std::span<const float> ratios) { return similar_groups(fps, ratios); });
}
// The walk on range(1) threads (at most the processors): on a quiet machine,
// what more threads buy.
void BM_GroupingThreads(benchmark::State& state) {
  static unsigned threads;
  threads = static_cast<unsigned>(state.range(1));
  run_grouping(state, [](std::span<const ImageFingerprint> fps, std::span<const float> ratios) { return similar_groups(fps, ratios, threads); });
}
void BM_GroupingPlain(benchmark::State& state) { run_grouping(state, similar_groups_plain); }
// The walk testing pairs one at a time (range(1) = 0) or eight at once (1,
// where the processor can; otherwise skipped), side by side in one run.
void BM_GroupingPairTest(benchmark::State& state) {
  static PairTest test;
  test = state.range(1) ? PairTest::wide : PairTest::narrow;
  if (test == PairTest::wide && widest_pair_test() != PairTest::wide) return state.SkipWithError("no eight-wide bit count here");
  run_grouping(state, [](std::span<const ImageFingerprint> fps, std::span<const float> ratios) {
    return similar_groups_by_bands(fps, ratios, kStackWorkers, test);
  });
}

// ---- the command on a library ---------------------------------------------------------

// A library of the first n shots in memory; every shot's file exists (links
// to a few files, so that a million of them cost no disk; a file takes at
// most 65,000 links).
struct World {
  std::size_t size;
  fs::path root;
  SharedLibrary lib;
  explicit World(std::size_t n) : size(n) {
    root = fs::temp_directory_path() / fmt::format("mir-bench-similar-{}", ::getpid());
    const fs::path library = root / "lib";
    fs::create_directories(library);
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    constexpr std::size_t kLinksPerFile = 60'000;
    LibraryState st;
    st.library = library;
    const auto& s = shots(n);
    std::vector<Record> records;
    records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Record r;
      r.id = fmt::format("{:016x}", 0x5000000000000000ull + i);
      r.path = (library / fmt::format("2026-01-01_{:07}.png", i)).string();
      const fs::path target = root / fmt::format("{}.png", i / kLinksPerFile);
      if (i % kLinksPerFile == 0) std::ofstream(target).put('x');
      fs::create_hard_link(target, r.path);
      r.app = "Firefox";
      r.source = "clipboard";
      r.width = s.sizes[i].first;
      r.height = s.sizes[i].second;
      r.bytes = 300'000 + i;
      r.ts = r.added = 1'780'000'000'000 + std::int64_t(i) * 1000;
      r.has_text = i % 3 == 0;
      r.pinned = i % 50 == 0;
      if (i % 40 == 0) r.tags = {"робота"};
      st.fingerprints[r.id] = fingerprint_bytes(s.fps[i]);
      records.push_back(std::move(r));
    }
    st.shots.assign(std::move(records));
    lib = std::make_shared<LibraryLock>(std::move(st));
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The library of range(0) shots; one at a time (the last asked for is kept).
World& world(const benchmark::State& state) {
  static std::unique_ptr<World> w;
  const auto n = static_cast<std::size_t>(state.range(0));
  if (!w || w->size != n) {
    w.reset();
    w = std::make_unique<World>(n);
  }
  return *w;
}

void BM_SimilarStacksCommand(benchmark::State& state) {
  World& w = world(state);
  std::size_t groups = 0, bytes = 0;
  std::uint64_t digest = 0;  // of the answer's text: two builds that print the same gave the same answer
  double snapshot_ms = 0, cpu_ms = 0;
  for (auto _ : state) {
    // The part under the lock, timed on its own, outside the command's time.
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto guard = lock_library(w.lib);
      auto snap = snapshot_stack_candidates(**guard);
      benchmark::DoNotOptimize(snap);
    }
    snapshot_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    const double cpu0 = process_cpu_ms();
    {
      auto stacks = similar_stacks_task(w.lib);
      const std::string json = similar_stacks_json(*stacks);
      groups = stacks->size();
      bytes = json.size();
      digest = 0xcbf29ce484222325ull;
      for (char c : json) digest = (digest ^ std::uint8_t(c)) * 0x100000001b3ull;
    }
    cpu_ms += process_cpu_ms() - cpu0;
  }
  state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
  // The snapshot alone, run once more per iteration with the timer paused.
  state.counters["lock_held_ms"] = snapshot_ms / double(state.iterations());
  state.counters["stacks"] = double(groups);
  state.counters["json_bytes"] = double(bytes);
  state.counters["json_digest"] = double(digest & 0xFFFFFF);
}

// The command's stages, run one after another: the snapshot under the lock,
// the grouping, the files (the folder listing and the look at each member;
// in the command the listing is read beside the grouping), the stacks
// (members ordered, keepers and copies), the JSON text, and the freeing of
// what the command made. Each by the CPU time of all threads (`_cpu_ms`: what a
// loaded machine blurs least) and by wall time (`_ms`). files_each_cpu_ms is
// the files' baseline: a look at each member's file on its own.
void BM_StacksParts(benchmark::State& state) {
  World& w = world(state);
  using Clock = std::chrono::steady_clock;
  struct Stage {
    const char* name;
    double cpu = 0, wall = 0;
  };
  std::array<Stage, 7> stage{{{"snapshot"}, {"grouping"}, {"files"}, {"stacks"}, {"json"}, {"free"}, {"files_each"}}};
  // Runs f and adds its time to stage k.
  auto timed = [&](std::size_t k, auto&& f) {
    const double cpu = process_cpu_ms();
    const auto t = Clock::now();
    f();
    stage[k].wall += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    stage[k].cpu += process_cpu_ms() - cpu;
  };
  for (auto _ : state) {
    auto snap = std::make_unique<StackSnapshot>();
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<SimilarStack> stacks, with_files;
    std::string json;
    timed(0, [&] {
      auto guard = lock_library(w.lib);
      *snap = snapshot_stack_candidates(**guard);
    });
    timed(1, [&] { groups = stack_groups(*snap); });
    timed(3, [&] { stacks = stacks_of_groups(*snap, groups, [](const std::string&) { return true; }); });
    timed(2, [&] {
      std::vector<std::string_view> paths;
      paths.reserve(snap->shots.size());
      for (const auto& s : snap->shots) paths.push_back(s.path);
      MemberFiles files(std::move(paths));
      with_files = stacks_of_groups(*snap, groups, [&](const std::string& p) { return files.exists(p); });
    });
    timed(6, [&] { benchmark::DoNotOptimize(stacks_of_groups(*snap, groups, image_file_exists)); });
    timed(4, [&] { json = similar_stacks_json(with_files); });
    benchmark::DoNotOptimize(json);
    timed(5, [&] {
      snap.reset();
      groups = {};
      stacks = {};
      with_files = {};
      json = {};
    });
  }
  const double n = double(state.iterations());
  // The files' and the baseline's figures hold the stacks' work too: taken out.
  for (std::size_t k : {2, 6}) stage[k].cpu -= stage[3].cpu, stage[k].wall -= stage[3].wall;
  for (const auto& s : stage) {
    state.counters[fmt::format("{}_cpu_ms", s.name)] = s.cpu / n;
    state.counters[fmt::format("{}_ms", s.name)] = s.wall / n;
  }
}

// The part under the library lock on its own.
void BM_StacksSnapshot(benchmark::State& state) {
  World& w = world(state);
  for (auto _ : state) {
    auto guard = lock_library(w.lib);
    auto snap = snapshot_stack_candidates(**guard);
    benchmark::DoNotOptimize(snap);
  }
}

// ---- blur ------------------------------------------------------------------------------

Image frame_4k() {
  Image img(3840, 2160, std::vector<std::uint8_t>(std::size_t{3840} * 2160 * 4));
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    const auto p = i / 4;
    img.pixels[i] = std::uint8_t(p % 3840 / 15), img.pixels[i + 1] = std::uint8_t(p / 3840 / 9);
    img.pixels[i + 2] = std::uint8_t(rng()), img.pixels[i + 3] = 255;
  }
  return img;
}

void BM_BlurPixels4K(benchmark::State& state) {
  const Image source = frame_4k();
  for (auto _ : state) {
    state.PauseTiming();
    Image img = source;
    state.ResumeTiming();
    mosaic_region(img, PixelRegion{0, 0, 3840, 2160});
    benchmark::DoNotOptimize(img.pixels.data());
  }
}

void BM_BlurPixelsPlain4K(benchmark::State& state) {
  const Image source = frame_4k();
  for (auto _ : state) {
    state.PauseTiming();
    Image img = source;
    state.ResumeTiming();
    mosaic_region_plain(img, PixelRegion{0, 0, 3840, 2160});
    benchmark::DoNotOptimize(img.pixels.data());
  }
}

class NoEvents : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
};

// A library of one 4K shot in a folder of its own, removed afterwards.
struct BlurLibrary {
  fs::path root = fs::temp_directory_path() / fmt::format("mir-bench-blur-{}", ::getpid());
  fs::path source;
  std::string id = "00000000000000aa";
  SharedLibrary lib;

  BlurLibrary() {
    const fs::path library = root / "lib";
    fs::create_directories(meta_path(library, "thumbs"));
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    LibraryState st;
    st.library = library;
    auto db = open_database(meta_path(library, "library.db"));
    if (!db || !run_schema(*db) || !migrate_schema(*db)) std::abort();
    st.db = std::move(db).value();
    Record r;
    r.id = id;
    r.path = (library / "source.png").string();
    source = r.path;
    std::ofstream(r.path, std::ios::binary) << *encode_png(frame_4k());
    r.width = 3840, r.height = 2160;
    r.source = "clipboard";
    st.shots.push_back(r);
    lib = std::make_shared<LibraryLock>(std::move(st));
  }
  BlurLibrary(const BlurLibrary&) = delete;
  BlurLibrary& operator=(const BlurLibrary&) = delete;
  ~BlurLibrary() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The whole command: decode the shot's PNG, blur, add the copy (PNG encode,
// thumbnail, fingerprint, row). Every run blurs the previous copy again so
// that each result is a new picture.
void BM_BlurRegionCommand4K(benchmark::State& state) {
  BlurLibrary b;
  NoEvents events;
  std::string id = b.id;
  const std::vector<Area> areas = {{0, 0, 1, 1}};
  for (auto _ : state) {
    auto view = blur_region(b.lib, events, id, areas);
    if (!view) {
      state.SkipWithError(view.error().c_str());
      break;
    }
    id = view->id;
  }
}

// Where the command's time goes for a 480 × 320 area of the 4K shot, the
// load bench's "save a copy": decoding and blurring (`blur_areas_task`), then
// storing the copy (`add_shot`: digest, PNG written and synced with the
// thumbnail and fingerprint beside it, row). Each run blurs another area, so
// each copy is new.
void BM_BlurRegionStages4K(benchmark::State& state) {
  BlurLibrary b;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double decode_blur = 0, store = 0;
  int round = 0;
  for (auto _ : state) {
    const std::vector<Area> areas = {{0.02 + 0.01 * (round++ % 80), 0.1, 480.0 / 3840, 320.0 / 2160}};
    const auto t0 = Clock::now();
    auto blurred = blur_areas_task(b.source, areas);
    const auto t1 = Clock::now();
    if (!blurred) {
      state.SkipWithError(blurred.error().c_str());
      break;
    }
    Image& pic = blurred->picture;
    auto added = add_shot(b.lib, pic.width, pic.height, std::move(pic.pixels), "app", "edit", std::nullopt);
    const auto t2 = Clock::now();
    if (added.kind != AddShotResult::Kind::Added) {
      state.SkipWithError("the copy was not added");
      break;
    }
    decode_blur += ms(t1 - t0);
    store += ms(t2 - t1);
  }
  state.counters["decode_blur_ms"] = benchmark::Counter(decode_blur / std::max(1, round));
  state.counters["store_ms"] = benchmark::Counter(store / std::max(1, round));
}

// "Save a copy" from Enter to the copy's view, the whole command for a
// 480 × 320 area of the 4K shot: /0 decodes the shot on the save, as without
// the editor's decode ahead; /1 with the picture decoded when the editor
// opened (not timed). CPU is the process's, every thread's.
void BM_BlurSaveFromEnter4K(benchmark::State& state) {
  BlurLibrary b;
  NoEvents events;
  HeldBlurPicture held;
  const bool ahead = state.range(0) != 0;
  int round = 0;
  for (auto _ : state) {
    const std::vector<Area> areas = {{0.02 + 0.01 * (round++ % 80), 0.1, 480.0 / 3840, 320.0 / 2160}};
    if (ahead) {
      state.PauseTiming();
      if (!blur_prepare(b.lib, held, b.id)) std::abort();
      state.ResumeTiming();
    }
    auto view = blur_region(b.lib, events, b.id, areas, &held);
    if (!view) {
      state.SkipWithError(view.error().c_str());
      break;
    }
  }
}

void BM_BlurDecodeOnly4K(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / fmt::format("mir-bench-blur-src-{}.png", ::getpid());
  std::ofstream(file, std::ios::binary) << *encode_png(frame_4k());
  for (auto _ : state) {
    auto task = blur_areas_task(file, {});
    benchmark::DoNotOptimize(task);
  }
  fs::remove(file);
}

}  // namespace

// The sizes of library: 10,000, 100,000 and 1,000,000 shots (the last takes
// minutes to draw; leave it out with --benchmark_filter='.*/[0-9]{1,6}$').
#define MIR_LIBRARY_SIZES Arg(10'000)->Arg(100'000)->Arg(1'000'000)
BENCHMARK(BM_Grouping)->Arg(20'000)->MIR_LIBRARY_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupingThreads)->ArgsProduct({{10'000, 100'000}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupingPairTest)->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupingPlain)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupingPlain)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StacksSnapshot)->MIR_LIBRARY_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimilarStacksCommand)->MIR_LIBRARY_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StacksParts)->MIR_LIBRARY_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurPixels4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurPixelsPlain4K)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurDecodeOnly4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurRegionCommand4K)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurRegionStages4K)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurSaveFromEnter4K)->Arg(0)->Arg(1)->Iterations(6)->Repetitions(3)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace mir

BENCHMARK_MAIN();
