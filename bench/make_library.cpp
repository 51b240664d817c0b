// Makes a library of N shots for the desktop benchmark (bench/desktop_bench.sh),
// then times the core's half of `list_shots` on it: the lock plus the JSON text.
//
//   make_library <library folder> <shots> [timed listings]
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
// some tags and folders, all taken within the last day so that none expires.
Record make_record(int i, const fs::path& library, std::int64_t now) {
  Record r;
  r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
  r.path = (library / fmt::format("2026-01-01_00-00-{:06}.png", i)).string();
  r.app = i % 3 ? "Firefox" : "Telegram Desktop";
  r.source = "clipboard";
  r.sha256 = r.id + std::string(48, 'a');
  r.width = 1920;
  r.height = 1080;
  r.bytes = 400'000 + static_cast<unsigned>(i);
  r.ts = r.added = now - 86'400'000 + i;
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
  check(with_transaction(*db, [&]() -> Status {
    ShotWriter writer(*db);
    for (int i = 0; i < shots; ++i) {
      Record r = make_record(i, library, now);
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
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < timed; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto json = list_shots(shared);
    times.push_back(ms_since(t));
    if (!json) die(json.error());
    bytes = json->size();
  }
  std::sort(times.begin(), times.end());
  std::printf("core list_shots (lock + JSON text): median %.1f ms, min %.1f ms, max %.1f ms, %.1f MB\n",
              times[times.size() / 2], times.front(), times.back(), static_cast<double>(bytes) / 1e6);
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
