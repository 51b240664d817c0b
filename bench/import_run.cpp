// The folder import on many screenshots, for bench/import_bench.sh.
//
//   import_run make <folder> <count>            screenshot-like pictures, mixed formats
//   import_run import <folder> <library> [workers]   one import run into a fresh library
//
// `make` writes PNG (60 %), JPEG (30 %), WebP (5 %) and BMP (5 %) files at
// 1920 × 1080, 1366 × 768 and 2560 × 1440: flat panels, rows of text-like marks
// and, in every fifth picture, a photo-like area. `import` prints one line:
// "files <n> added <n> seconds <s> rate <files per second>".
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/files.h"
#include "image/encode.h"
#include "import/run.h"
#include "library/db.h"
#include "library/paths.h"
#include "library/settings.h"
#include "library/state.h"
#include "platform/event_sink.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

// Prints the reason on standard error with the program's name in front and ends the process with
// status 1, so every failure stops the run at once.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "import_run: %s\n", why.c_str());
  std::exit(1);
}

// A 64-bit linear congruential generator seeded from the picture's number, so picture i comes out
// the same on every run and on any thread.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Returns the state's top 31 bits, because the low bits of such a generator repeat with short
    // periods.
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Clips the rectangle to the image, so callers may pass sizes that run past the edge. For example,
// the side panel asks for img.height rows starting at row 40. Alpha is always 255.
void fill(Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
          std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (std::uint32_t y = y0; y < std::min(img.height, y0 + h); ++y)
    for (std::uint32_t x = x0; x < std::min(img.width, x0 + w); ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

// Four size slots with 1920 × 1080 in two of them, so half the pictures have that size; i = 6
// gives slot 2, 1366 × 768. Later fills paint over earlier ones, so the order is background, bars,
// panels, text, photo area, then the bar code on top.
Image screenshot(int i) {
  static const std::uint32_t sizes[][2] = {{1920, 1080}, {1920, 1080}, {1366, 768}, {2560, 1440}};
  const auto* size = sizes[i % 4];
  Rng rng{static_cast<std::uint64_t>(i) * 7919 + 13};
  Image img(size[0], size[1], std::vector<std::uint8_t>(std::size_t{size[0]} * size[1] * 4));
  // Each picture gets its own background grey between 230 and 254.
  const std::uint8_t shade = static_cast<std::uint8_t>(230 + rng.below(25));
  fill(img, 0, 0, img.width, img.height, shade, shade, shade);
  fill(img, 0, 0, img.width, 40, 40, 44, 52);                          // title bar
  fill(img, 0, 40, 260, img.height, 245, 246, 248);                    // side panel
  for (int k = 0; k < 6; ++k)                                          // panels
    fill(img, 280 + rng.below(img.width / 2), 60 + rng.below(img.height / 2), 200 + rng.below(500),
         80 + rng.below(300), static_cast<std::uint8_t>(rng.below(256)),
         static_cast<std::uint8_t>(rng.below(256)), static_cast<std::uint8_t>(rng.below(256)));
  // Marks sit 9 pixels apart, in rows 22 pixels apart, and stay 40 pixels off the right edge. Each
  // step has a one-in-seven chance of 12 extra pixels, which gives word-like gaps. Two steps in
  // three draw a mark 6 wide and 9 to 12 tall.
  for (std::uint32_t y = 70; y + 14 < img.height; y += 22)             // text-like rows
    for (std::uint32_t x = 290 + rng.below(40); x + 9 < img.width - 40; x += 9) {
      if (rng.below(7) == 0) x += 12;
      if (rng.below(3)) fill(img, x, y + rng.below(3), 6, 9 + rng.below(4), 30, 30, 35);
    }
  // A 600 × 400 block at (600, 200), clipped to the picture. Each channel is a ramp plus 5 bits of
  // noise taken from a different slice of one random number. Alpha keeps the 255 set by the
  // background fill.
  if (i % 5 == 0) {                                                    // a photo-like area
    for (std::uint32_t y = 200; y < std::min(img.height, 200u + 400u); ++y)
      for (std::uint32_t x = 600; x < std::min(img.width, 600u + 600u); ++x) {
        std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
        std::uint32_t n = rng.next();
        p[0] = static_cast<std::uint8_t>((x * 3 + (n & 31)) & 255);
        p[1] = static_cast<std::uint8_t>((y * 2 + ((n >> 5) & 31)) & 255);
        p[2] = static_cast<std::uint8_t>((x + y + ((n >> 10) & 31)) & 255);
      }
  }
  // Every picture differs: its number written as a bar code in a corner.
  for (int bit = 0; bit < 20; ++bit)
    fill(img, 4 + bit * 6, img.height - 10, 5, 8, (i >> bit) & 1 ? 0 : 255, 0, 0);
  return img;
}

// Writes an uncompressed 24-bit BMP: a 54-byte header (14-byte file header and 40-byte info
// header), then rows from the bottom up in B, G, R order. Header fields that are not set stay zero
// from the string's fill.
std::string bmp(const Image& img) {
  // Each row is padded to a multiple of 4 bytes. For width 1366: 1366 × 3 = 4098, rounded up to
  // 4100.
  const std::uint32_t row = (img.width * 3 + 3) & ~3u;
  std::string b(54 + std::size_t{row} * img.height, '\0');
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  b[0] = 'B', b[1] = 'M';
  le32(2, static_cast<std::uint32_t>(b.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, img.width);
  le32(22, img.height);
  // Planes is 1 and bits per pixel is 24.
  b[26] = 1, b[28] = 24;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // File row y holds image row height − 1 − y, as the format stores the bottom row first.
      const std::uint8_t* p = img.pixels.data() + (std::size_t{img.height - 1 - y} * img.width + x) * 4;
      char* q = b.data() + 54 + std::size_t{y} * row + x * 3;
      q[0] = static_cast<char>(p[2]), q[1] = static_cast<char>(p[1]), q[2] = static_cast<char>(p[0]);
    }
  return b;
}

std::string webp(const Image& img) {
  std::uint8_t* out = nullptr;
  // Lossy WebP at quality 80, with a stride of width × 4 bytes. A return of 0 means failure. The
  // buffer belongs to libwebp, so it is copied out and then released with WebPFree.
  std::size_t n = WebPEncodeRGBA(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                 static_cast<int>(img.width * 4), 80, &out);
  if (!n) die("webp encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  return bytes;
}

void make(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may report 0, so at least one thread runs.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    threads.emplace_back([&] {
      // The atomic counter hands each index to exactly one thread. A file depends only on its
      // index, so the thread count does not change the output.
      for (int i; (i = next++) < count;) {
        Image img = screenshot(i);
        // kind = i % 20: 0–11 gives PNG, 12–17 JPEG, 18 WebP and 19 BMP. For example, i = 37 gives
        // kind 17, a JPEG.
        int kind = i % 20;
        std::string bytes, ext;
        if (kind < 12) bytes = encode_png(img).value(), ext = "png";
        else if (kind < 18) bytes = encode_jpeg(img, 90).value(), ext = "jpg";
        else if (kind < 19) bytes = webp(img), ext = "webp";
        else bytes = bmp(img), ext = "bmp";
        // Five-digit zero padding keeps name order equal to index order up to 99,999.
        fs::path target = folder / fmt::format("shot-{:05}.{}", i, ext);
        if (auto st = write_file_via(target.string() + ".tmp", target, bytes); !st) die(st.error());
      }
    });
  for (auto& t : threads) t.join();
}

// Counts emit calls in an atomic counter and drops emit_to, so the import needs no real receiver.
class CountingSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override {
    ++events;
    return {};
  }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  std::atomic<long> events{0};
};

void import(const fs::path& folder, const fs::path& library, unsigned workers) {
  fs::create_directories(meta_path(library, "thumbs"));
  LibraryState state;
  state.library = library;
  auto db = open_database(meta_path(library, "library.db"));
  if (!db) die(db.error());
  state.db = std::move(db).value();
  // The schema is created first, then migrated, before the state is handed to the lock.
  if (auto st = run_schema(state.db); !st) die(st.error());
  if (auto st = migrate_schema(state.db); !st) die(st.error());
  state.settings = default_settings();
  auto lib = std::make_shared<LibraryLock>(std::move(state));
  CountingSink sink;
  // The clock starts after setup, so only import_loop is timed.
  auto start = std::chrono::steady_clock::now();
  ImportCounts c = import_loop(sink, lib, std::vector<Place>{Place{folder.string(), "bench", true}},
                               KnownFolders{}, workers);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rate divides the files found, not the files added, by the seconds.
  std::printf("files %llu added %llu seconds %.3f rate %.1f\n", static_cast<unsigned long long>(c.found),
              static_cast<unsigned long long>(c.added), s, static_cast<double>(c.found) / s);
}

}  // namespace
}  // namespace mir

// atoi gives 0 for text that is not a number. Omitting the worker count also passes 0 to
// import_loop, and a count of 0 makes no pictures.
int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "make") mir::make(a[1], std::atoi(a[2].c_str()));
  else if ((a.size() == 3 || a.size() == 4) && a[0] == "import")
    mir::import(a[1], a[2], a.size() == 4 ? static_cast<unsigned>(std::atoi(a[3].c_str())) : 0);
  else mir::die("usage: import_run make <folder> <count> | import <folder> <library> [workers]");
  return 0;
}
