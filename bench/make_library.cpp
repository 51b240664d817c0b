// Makes a library of N shots for the desktop benchmark (bench/desktop_bench.sh),
// then times the core's half of `list_shots` on it (the lock plus the JSON text),
// kept between listings and written anew, and of `list_shot_table`.
//
//   make_library <library folder> <shots> [timed listings]
//
// A folder that already holds a library of as many shots is used as it is.
//
// Every shot gets a one-byte image file and a one-byte thumbnail, so that every
// shot is listed and none is remade: listing only checks that the files exist.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/time.h"
#include "library/db.h"
#include "library/paths.h"
#include "library/record.h"
#include "library/settings.h"
#include "library/shot_commands.h"
#include "library/state.h"
#include "library/thumbnails.h"
#include "library/views.h"
#include "util/answer_buffer.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "make_library: %s\n", why.c_str());
  std::exit(1);
}

void check(const Status& st) {
  if (!st) die(st.error());
}

// Shapes like a real library: Cyrillic titles (the answer cannot stay Latin-1),
// some tags and folders, one shot every 0.6 s back from now, so that the newest
// are today's (the window opens on today) and none is old enough to expire
// (1,000,000 shots span 6.9 days).
Record make_record(int i, int shots, const fs::path& library, std::int64_t now) {
  Record r;
  r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
  r.path = (library / fmt::format("2026-01-01_00-00-{:06}.png", i)).string();
  r.app = i % 3 ? "Firefox" : "Telegram Desktop";
  r.source = "clipboard";
  r.sha256 = r.id + std::string(48, 'a');
  r.width = 1920;
  r.height = 1080;
  r.bytes = 400'000 + static_cast<unsigned>(i);
  r.ts = r.added = now - static_cast<std::int64_t>(shots - i) * 600;
  r.ocr = 1;
  r.title = fmt::format("Рахунок за послуги № {}", i);
  r.has_text = i % 2 == 0;
  if (i % 5 == 0) r.tags = {"робота"};
  if (i % 7 == 0) r.folders = {1};
  return r;
}

void touch(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) die(p.string() + ": cannot create");
  std::fputc('x', f);
  std::fclose(f);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

int run(const fs::path& library, int shots, int timed) {
  fs::create_directories(meta_path(library, "thumbs"));
  auto db = open_database(meta_path(library, "library.db"));
  if (!db) die(db.error());
  check(run_schema(*db));
  check(migrate_schema(*db));
  const std::int64_t now = now_ms();
  // A library made before with as many shots is used as it is (repeated runs).
  auto count = Stmt::prepare(*db, "SELECT count(*) FROM shots");
  if (!count) die(count.error());
  auto row = count->step();
  bool made = row && *row && count->int64(0) && *count->int64(0) == shots;
  if (!made) check(with_transaction(*db, [&]() -> Status {
    ShotWriter writer(*db);
    for (int i = 0; i < shots; ++i) {
      Record r = make_record(i, shots, library, now);
      if (auto st = writer.save_row(r); !st) return st;
      if (!r.folders.empty() || !r.tags.empty()) {
        if (auto st = writer.save_links(r); !st) return st;
      }
      touch(r.path);
      auto thumb = thumbnail_path(library, r.id);
      if (!thumb) return std::move(thumb).take_error();
      touch(*thumb);
    }
    return db->exec("INSERT OR REPLACE INTO folders VALUES (1, 'Робота', '#3c78d8', 1)");
  }));
  if (timed <= 0) return 0;

  LibraryState state;
  state.library = library;
  state.settings = default_settings();
  state.db = std::move(db).value();
  check(load_library(state));
  auto shared = std::make_shared<LibraryLock>(std::move(state));
  auto timed_ms = [](auto&& fn) {
    auto t = std::chrono::steady_clock::now();
    fn();
    return ms_since(t);
  };
  auto listed = [&] {
    auto json = list_shots(shared);
    if (!json) die(json.error());
    std::size_t size = json->size();
    hand_back_answer_buffer(std::move(*json));  // as the page bridge does once it is sent
    return size;
  };
  std::size_t bytes = 0;
  double first = timed_ms([&] { bytes = listed(); });
  // Turn by turn, so that every kind meets the same load of a shared machine:
  // the listing as written before the cache (every view written, both folders
  // read, a fresh buffer); the kept listing with nothing changed; after one
  // shot changed; after a new file appeared in the library folder (read again).
  std::vector<double> uncached, kept, changed, new_file, table;
  std::size_t table_bytes = 0;
  // The page's own listing: the shot table, in the buffer the last answer left.
  auto tabled = [&] {
    InlineThumbnailRemaker remaker;
    auto text = list_shot_table(shared, remaker);
    if (!text) die(text.error());
    table_bytes = text->size();
    hand_back_answer_buffer(std::move(*text));
  };
  tabled();
  for (int i = 0; i < timed; ++i) {
    uncached.push_back(timed_ms([&] {
      auto guard = lock_library(shared);
      if (!guard) die(guard.error());
      InlineThumbnailRemaker remaker;
      std::string json = shot_list_json(**guard, now_ms(), remaker);
      if (json.size() < 2) die("no list");
    }));
    kept.push_back(timed_ms([&] { listed(); }));
    table.push_back(timed_ms(tabled));
    auto pinned = set_pinned(
        shared, {fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i))}, i % 2 == 0);
    if (!pinned) die(pinned.error());
    changed.push_back(timed_ms([&] { listed(); }));
    touch(library / fmt::format("extra-{}.png", i));
    new_file.push_back(timed_ms([&] { listed(); }));
    // The folder's time stamp must age before it can be trusted again.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("core list_shots, %d shots, %.1f MB: first listing %.1f ms; then median %.1f ms kept, "
              "%.1f ms after one change, %.1f ms after a new file in the folder; "
              "written anew %.1f ms: %.1fx\n",
              shots, static_cast<double>(bytes) / 1e6, first, median(kept), median(changed),
              median(new_file), median(uncached), median(uncached) / median(kept));
  std::printf("core list_shot_table, %d shots, %.1f MB: median %.1f ms kept, %.2fx the kept list_shots\n", shots,
              static_cast<double>(table_bytes) / 1e6, median(table), median(table) / median(kept));
  return 0;
}

}  // namespace
}  // namespace mir

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_library <library folder> <shots> [timed listings]\n");
    return 2;
  }
  int shots = std::atoi(argv[2]);
  int timed = argc > 3 ? std::atoi(argv[3]) : 0;
  if (shots < 0) return 2;
  return mir::run(argv[1], shots, timed);
}
