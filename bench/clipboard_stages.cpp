// Where the time of one clipboard picture goes, stage by stage, for the PNG
// files given (bench/clipboard_burst.sh passes its 1920 × 1080 screenshots):
//   reading    the picture over X11 from a clipboard owner (INCR past 256 KiB),
//              by the capture's own reader
//   decoding   the PNG to RGBA
//   hashing    SHA-256 of the pixels (the duplicate test)
//   encoding   the library's PNG file
//   thumbnail  the fitted picture, its JPEG file and the fingerprint
//   database   the row, in one transaction
// then add_shot as a whole (hash to row) for comparison with the sum.
//
//   clipboard_stages FILE.png...   (needs an X display)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/picture.h"
#include "common/files.h"
#include "common/time.h"
#include "image/decode.h"
#include "image/digest.h"
#include "image/encode.h"
#include "image/fingerprint.h"
#include "image/resample.h"
#include "library/add_shot.h"
#include "library/db.h"
#include "library/paths.h"
#include "library/settings.h"
#include "library/thumbnails.h"
#include "platform/x11/clipboard_owner.h"
#include "platform/x11/clipboard_watch.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Prints the reason and ends the process with status 1; every failed stage goes through here.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "clipboard_stages: %s\n", why.c_str());
  std::exit(1);
}

// Unwraps a Result or dies with its error, so the timed code needs no error branches.
template <class T>
T must(Result<T> r) {
  if (!r) die(r.error());
  return std::move(r).value();
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Creates an empty library with default settings and a fresh schema in the given folder.
LibraryState fresh_library(const fs::path& folder) {
  fs::create_directories(meta_path(folder, "thumbs"));
  LibraryState state;
  state.library = folder;
  state.settings = default_settings();
  state.db = must(open_database(meta_path(folder, "library.db")));
  if (auto st = run_schema(state.db); !st) die(st.error());
  if (auto st = migrate_schema(state.db); !st) die(st.error());
  return state;
}

// Uses two separate libraries: the staged stages write into one and add_shot writes into the
// other, so add_shot never meets the rows and files the stages already made for the same picture.
int run(const std::vector<std::string>& files) {
  const fs::path work = fs::temp_directory_path() / fmt::format("mirelanta-stages-{}", getpid());
  LibraryState staged = fresh_library(work / "staged");
  LibraryState whole = fresh_library(work / "whole");
  auto owner = open_x11_clipboard_owner();
  auto watcher = must(open_x11_clipboard_watcher());

  // Holds the times per stage name, one entry per file; the order array fixes the order in which
  // they are printed.
  std::map<std::string, std::vector<double>> t;
  const char* order[] = {"reading", "decoding", "hashing", "encoding", "thumbnail", "database", "add_shot"};
  for (const auto& file : files) {
    const std::string png = must(read_file(file, kMaxImageFileBytes, Links::Follow));
    const Image source = must(decode_png({reinterpret_cast<const uint8_t*>(png.data()), png.size()}));
    // The owner then serves this picture, so the watcher's read below goes through the X11
    // clipboard path.
    if (auto st = owner->write_image(source, png); !st) die(st.error());

    auto start = Clock::now();
    ClipboardRead read = watcher->read_picture(ClipboardChange{0, false});
    t["reading"].push_back(ms_since(start));
    // The bytes read back must equal the file exactly; otherwise the later stages would time a
    // different picture.
    if (read.kind != ClipboardRead::Kind::Picture || read.bytes != png) die(file + ": read back differs: " + read.error);

    start = Clock::now();
    Image picture = must(decode_clipboard_picture(read.format, read.bytes));
    t["decoding"].push_back(ms_since(start));

    start = Clock::now();
    const std::string digest = sha256_hex(picture.pixels);
    t["hashing"].push_back(ms_since(start));

    start = Clock::now();
    const std::string file_bytes = must(encode_png(picture));
    // Named by the first 16 hex digits of the pixel digest, as r.id is below.
    const fs::path target = staged.library / (digest.substr(0, 16) + ".png");
    // Writing the file counts toward the encoding stage, not as a stage of its own.
    if (auto st = write_file_via(fs::path(target).replace_extension("png.part"), target, file_bytes); !st) die(st.error());
    t["encoding"].push_back(ms_since(start));

    start = Clock::now();
    Image fitted = fit_thumbnail(picture);
    if (auto st = write_fitted_thumbnail(fitted, must(thumbnail_path(staged.library, digest.substr(0, 16)))); !st) {
      die(st.error());
    }
    (void)image_fingerprint_of_fitted(fitted);
    t["thumbnail"].push_back(ms_since(start));

    start = Clock::now();
    Record r;
    r.id = digest.substr(0, 16);
    r.path = target.string();
    r.app = "Firefox";
    r.source = "clipboard";
    r.sha256 = digest;
    r.width = picture.width;
    r.height = picture.height;
    r.bytes = file_bytes.size();
    r.ts = r.added = now_ms();
    (void)must(add_record(staged, std::move(r)));
    t["database"].push_back(ms_since(start));

    start = Clock::now();
    // The same pixels go through add_shot as a whole; this is their last use, so they are moved.
    auto added = add_shot(whole, picture.width, picture.height, std::move(picture.pixels), "Firefox", "clipboard",
                          std::nullopt);
    t["add_shot"].push_back(ms_since(start));
    if (added.kind != AddShotResult::Kind::Added) die(file + ": add_shot: " + added.error);
  }
  // Both libraries go away with the work folder before the results are printed.
  fs::remove_all(work);

  // Takes a copy and returns the upper middle: with four times that is index 2, the third
  // smallest. main guarantees at least one file, so no vector is empty.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The sum leaves add_shot out, since that call repeats the hashing-to-database stages in one
  // step.
  double sum = 0;
  for (const char* stage : order) {
    if (std::string(stage) != "add_shot") sum += median(t[stage]);
  }
  std::printf("stages of one picture, median of %zu (ms):\n", files.size());
  for (const char* stage : order) {
    const double m = median(t[stage]);
    // Prints each stage's share of the sum; for example, 5 ms of a 50 ms sum prints as 10 %.
    std::printf("  %-9s %7.1f  %s\n", stage, m,
                std::string(stage) == "add_shot" ? "(hashing to database in one step)"
                                                 : fmt::format("{:4.0f} % of the stages", 100 * m / sum).c_str());
  }
  std::printf("  %-9s %7.1f\n", "sum", sum);
  return 0;
}

}  // namespace
}  // namespace mir

int main(int argc, char** argv) {
  // Without any file there is nothing to measure, so the program exits with status 2 to mark a
  // usage error.
  if (argc < 2) {
    std::fprintf(stderr, "usage: clipboard_stages FILE.png...\n");
    return 2;
  }
  return mir::run(std::vector<std::string>(argv + 1, argv + argc));
}
