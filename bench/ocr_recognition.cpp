// Whole-image recognition against the `tesseract` command line on the same
// screenshot-like pages with the same languages (target: at most 1.2 × the
// command line), and how many shots a minute the recognition queue stores.
//
// The machine is shared, so runs are interleaved page by page and every figure
// is a ratio within one run. Baselines, all `tesseract <picture> stdout -l
// ukr+eng+rus --psm 3`:
//   cli-1      on the page file, OMP_THREAD_LIMIT=1 (as the program runs the engine)
//   cli-same   on the picture our preparation hands to the engine, at the
//              priority, thread limit and options of our runs
//   cli        on the page file with the engine's default OpenMP threads, as a
//              user runs it (only with --openmp: on a loaded machine its
//              spinning threads make it very slow)
// Usage: ocr_recognition [rounds] [--openmp]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "image/decode.h"
#include "image/encode.h"
#include "library/db.h"
#include "library/record.h"
#include "ocr/filters.h"
#include "ocr/queue.h"
#include "ocr/recognize.h"
#include "platform/event_sink.h"
#include "support/render/text_render.h"
#include "util/child_process.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Page;
using test::TextBlock;

// The languages for the program's own recognition and for the queue's settings; run_cli names the
// same three as "ukr+eng+rus", so the two must change together.
const std::vector<std::string> kLangs = {"ukr", "eng", "rus"};

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "{}\n", why);
  std::exit(1);
}

// Lays out a test::Page. A title block comes first, then text lines from y = 60 that alternate
// Ukrainian and English by the parity of i + variant. Lines are 30 px apart, with 56 after every
// fourth line, and the page ends with a button block near the bottom right. The title and button
// wording switch between the two languages with the parity of variant.
Page screenshot(uint32_t w, uint32_t h, bool dark, int variant) {
  Page p;
  p.width = w, p.height = h;
  p.background_rgb = dark ? 0x202124 : 0xffffff;
  const uint32_t ink = dark ? 0xe8eaed : 0x202124, dim = dark ? 0x9aa0a6 : 0x5f6368;
  p.blocks.push_back({16, 10, variant % 2 ? "Налаштування — Міреланта" : "Inbox (3) — Mail", 15, true, false, 0, ink});
  const char* en[] = {"Your order has been shipped and will arrive on Thursday.",
                      "Payment received: total 1,250.00 UAH, invoice 4471.",
                      "Error: the connection to the server timed out.",
                      "Please review the attached document before the meeting.",
                      "Automatic backup completed at 09:41, 2,314 files."};
  const char* uk[] = {"Квитанція про оплату №12, сума до сплати 125,00 грн.",
                      "Зберігати знімки протягом чотирнадцяти днів.",
                      "Не вдалося відкрити файл: доступ заборонено.",
                      "Нагадування: зустріч о п'ятнадцятій годині.",
                      "Оновлення програми встановлено успішно."};
  int y = 60;
  // y + 40 < h - 60 keeps lines clear of the bottom 100 px; at h = 800 no line starts at y = 700
  // or below.
  for (int i = 0; y + 40 < static_cast<int>(h) - 60; ++i) {
    const bool ukr = (i + variant) % 2 == 0;
    std::string line = ukr ? uk[(i + variant) % 5] : en[(i * 3 + variant) % 5];
    // Every fourth line takes 18 and a true flag where the others take 14 and false, and every
    // third line (i % 3 == 2) is drawn in the dimmer colour.
    p.blocks.push_back({40, y, line, i % 4 == 0 ? 18 : 14, i % 4 == 0, false, 0, i % 3 == 2 ? dim : ink});
    // Only the 1920-wide shapes pass w > 1500, so they alone get a second English column starting
    // at w / 2 + 40.
    if (w > 1500) p.blocks.push_back({static_cast<int>(w / 2 + 40), y, en[(i + 1) % 5], 14, false, false, 0, dim});
    y += i % 4 == 3 ? 56 : 30;
  }
  p.blocks.push_back({static_cast<int>(w) - 200, static_cast<int>(h) - 50, variant % 2 ? "Зберегти" : "Send", 15, false,
                      true, 0x1a73e8, 0xffffff});
  return p;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One value for each command-line baseline: OneThread is cli-1, Same is cli-same, OpenMp is cli.
enum class Cli { OneThread, Same, OpenMp };

// Returns the wall time of one engine run on the picture, process start included. OneThread only
// caps OpenMP at one thread. Same also adds the tessdata folder, TSV output on, text output off
// and nice 5, matching the program's own runs. OpenMp leaves the environment as it is. A failed
// start or a non-zero exit ends the benchmark.
double run_cli(const std::string& picture, Cli mode, const OcrEngine& engine) {
  ChildSpec spec;
  spec.program = engine.exe;
  spec.args = {picture, "stdout", "-l", "ukr+eng+rus", "--psm", "3"};
  if (mode == Cli::OneThread) spec.env = {{"OMP_THREAD_LIMIT", "1"}};
  if (mode == Cli::Same) {
    spec.args.insert(spec.args.end(), {"--tessdata-dir", engine.tessdata.string(), "-c", "tessedit_create_tsv=1",
                                       "-c", "tessedit_create_txt=0"});
    spec.env = {{"OMP_THREAD_LIMIT", "1"}};
    spec.nice = 5;
  }
  auto t = Clock::now();
  ChildRun run = run_child(spec);
  const double s = seconds_since(t);
  if (!run.started() || run.exit_code != 0) die("tesseract failed: " + run.err);
  return s;
}

// The picture our whole-file way hands to the engine, as a file.
std::string prepared_copy(const std::string& path, const fs::path& dir) {
  // Repeats the whole-file preparation in the same order: invert if dark, stretch contrast, invert
  // dark boxes, then enlarge with Catmull-Rom to whole_image_size. It writes the result as
  // "<stem>-prepared.png" beside the page, so cli-same measures the engine alone on what the
  // engine receives.
  auto picture = decode_image_file(path);
  GrayImage gray = invert_if_dark(picture->view());
  stretch_contrast(gray);
  invert_dark_boxes(gray);
  const ImageSize size = whole_image_size(gray.width, gray.height);
  gray = resize_catmull_rom(gray, size.width, size.height);
  auto png = encode_png_gray_fast(gray.width, gray.height, gray.pixels);
  const fs::path out = dir / (fs::path(path).stem().string() + "-prepared.png");
  FILE* f = std::fopen(out.c_str(), "wb");
  std::fwrite(png->data(), 1, png->size(), f);
  std::fclose(f);
  return out.string();
}

// Accepts and drops every event with success, so the queue can run with nothing listening.
class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
};

// Queue cycles over the pages until all are stored; shots per minute.
double queue_rate(const OcrEngine& engine, const std::vector<std::string>& pages, const fs::path& dir,
                  std::size_t parallel) {
  // Builds a fresh library in dir with one record per page, each given ocr = 3 and a 16-digit hex
  // id counting from 1. Only that queue's run is timed, not this setup.
  auto lib = std::make_shared<LibraryLock>();
  {
    auto guard = lock_library(lib);
    LibraryState& s = **guard;
    s.library = dir;
    // The file is deleted first because queue_rate runs twice on the same folder, and rows left by
    // the first call would otherwise join the second.
    fs::remove(dir / "queue.db");
    auto db = open_database(dir / "queue.db");
    if (!db) die(db.error());
    s.db = std::move(*db);
    if (auto st = run_schema(s.db); !st) die(st.error());
    if (auto st = migrate_schema(s.db); !st) die(st.error());
    s.settings.ocr_langs = kLangs;
    s.settings.export_txt = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      Record r;
      r.id = fmt::format("{:016x}", i + 1);
      r.path = pages[i];
      r.source = "clipboard";
      r.ts = static_cast<std::int64_t>(i);
      r.ocr = 3;
      if (auto st = save_shot_row(s.db, r); !st) die(st.error());
      s.shots.push_back(r);
    }
  }
  NullSink sink;
  OcrQueueDeps deps = ocr_queue_deps(sink, engine);
  deps.parallel = parallel;
  deps.take_wake = [] { return true; };
  auto t = Clock::now();
  // Cycles run back to back until a cycle reports something other than Worked.
  while (run_ocr_cycle(lib, deps) == OcrCycle::Worked) {
  }
  const double s = seconds_since(t);
  auto guard = lock_library(lib);
  for (const Record& r : (*guard)->shots) {
    // Every shot must have reached ocr == 1. Otherwise the rate would count pages that were not
    // recognised, so the run stops with the shot's error.
    if (r.ocr != 1) die("a queued shot was not recognised: " + r.ocr_error.value_or("?"));
  }
  // The rate is shots a minute: 12 pages in 48 s gives 12 × 60 / 48 = 15.
  return static_cast<double>(pages.size()) * 60.0 / s;
}

// A fixed home and an unset MIRELANTA_TESSDATA make find_ocr_engine use its own search. The work
// folder carries the process id, so two runs at once keep apart.
int run(int rounds, bool openmp) {
  ::setenv("MIRELANTA_HOME", "/tmp/mirelanta-ocr-bench-home", 1);
  ::unsetenv("MIRELANTA_TESSDATA");
  auto engine = find_ocr_engine(std::nullopt);
  if (!engine) die("no tesseract on PATH");
  const fs::path dir = fs::temp_directory_path() / fmt::format("mirelanta-ocr-bench-{}", ::getpid());
  fs::create_directories(dir);

  struct Shape {
    uint32_t w, h;
    bool dark;
  };
  // Six shapes, each with its own variant index; the two most common sizes come in both light and
  // dark.
  const std::vector<Shape> shapes = {{1280, 800, false}, {1280, 800, true}, {1920, 1080, false},
                                     {1920, 1080, true}, {1366, 768, false}, {800, 600, false}};
  std::vector<std::string> pages, prepared;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const std::string path = (dir / fmt::format("page{}.png", i)).string();
    test::write_page_png(screenshot(shapes[i].w, shapes[i].h, shapes[i].dark, static_cast<int>(i)), path);
    pages.push_back(path);
    // Pages and their prepared copies are all written before any timing, so file writing never
    // counts toward a figure.
    prepared.push_back(prepared_copy(path, dir));
  }

  double ours = 0, cli_one = 0, cli_same = 0, cli_omp = 0;
  std::size_t words_missing = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Rotate who goes first, so a burst of load hits each alike.
      const int kinds = openmp ? 4 : 3;
      for (int k = 0; k < kinds; ++k) {
        // The starting kind shifts with the page and the round. With three kinds, page 1 of round
        // 0 runs cli-1, then cli-same, then the program; page 2 runs cli-same first.
        switch ((k + static_cast<int>(i) + round) % kinds) {
          case 0: {
            auto t = Clock::now();
            auto r = ocr_image_file(*engine, pages[i], kLangs);
            ours += seconds_since(t);
            if (!r) die(r.error());
            // Counts pages whose text has neither "грн" nor "UAH", the amounts found in uk[0] and
            // en[1].
            if (r->text.find("грн") == std::string::npos && r->text.find("UAH") == std::string::npos) ++words_missing;
            break;
          }
          case 1: cli_one += run_cli(pages[i], Cli::OneThread, *engine); break;
          case 2: cli_same += run_cli(prepared[i], Cli::Same, *engine); break;
          default: cli_omp += run_cli(pages[i], Cli::OpenMp, *engine); break;
        }
      }
    }
  }
  // Means divide the totals by rounds × pages; each ratio is the program's total over one
  // baseline's total from the same interleaved run.
  const double n = static_cast<double>(rounds * pages.size());
  fmt::print("pages: {} (1280×800, 1920×1080, 1366×768, 800×600; light and dark), rounds: {}, languages ukr+eng+rus\n",
             pages.size(), rounds);
  fmt::print("whole-image recognition, mean per page:\n");
  fmt::print("  program (decode, prepare, enlarge, PNG, engine, TSV, analysis)  {:7.3f} s\n", ours / n);
  fmt::print("  cli-1: cli on the page file, one thread                         {:7.3f} s   ratio {:.2f}\n",
             cli_one / n, ours / cli_one);
  fmt::print("  cli-same: cli on the prepared picture, same priority and limit  {:7.3f} s   ratio {:.2f}\n",
             cli_same / n, ours / cli_same);
  if (openmp) {
    fmt::print("  cli: cli on the page file, default OpenMP threads               {:7.3f} s   ratio {:.2f}\n",
               cli_omp / n, ours / cli_omp);
  }
  if (words_missing) fmt::print("  (a page's amount line was not recognised {} times)\n", words_missing);

  NullSink sink;
  // Takes the queue's default parallelism so the second queue run uses it and the report can print
  // it.
  const std::size_t parallel = ocr_queue_deps(sink, engine).parallel;
  std::vector<std::string> queue_pages;
  // Each page goes in twice, 12 shots in all, so the queue has more work than the parallel count
  // for the default setup.
  for (int r = 0; r < 2; ++r) queue_pages.insert(queue_pages.end(), pages.begin(), pages.end());
  const double one = queue_rate(*engine, queue_pages, dir, 1);
  const double many = queue_rate(*engine, queue_pages, dir, parallel);
  fmt::print("recognition queue, {} shots: {:.1f} shots/min one at a time, {:.1f} shots/min with {} at once ({} cores)\n",
             queue_pages.size(), one, many, parallel, std::thread::hardware_concurrency());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace mir

// Any argument other than --openmp sets the rounds, at least 1, and the last one wins; with none,
// two rounds run without the OpenMP baseline.
int main(int argc, char** argv) {
  int rounds = 2;
  bool openmp = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--openmp") openmp = true;
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  return mir::run(rounds, openmp);
}
