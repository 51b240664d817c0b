// Running the auto-filing rules over a large library: 100,000 shots (about one
// in five tagged, half with a recognised text) and 50 rules of all three kinds.
// "Fresh" runs start every time from the same database, so the changed rows are
// written: with a typical rule set (a part of the shots change) and with a broad
// one (nearly every shot changes). "Settled" runs the broad set again over a
// library where everything is in place already: matching only.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "library/auto_rules.h"
#include "library/paths.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

// Shot count for the built database; ids, timestamps and paths are all derived from the index 0 …
// kShots − 1.
constexpr int kShots = 100'000;

// Discards every event, so the timed runs measure rule work only.
class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
};

// A setup failure aborts the whole benchmark rather than timing a half-built library.
void check(const Status& st) {
  if (!st) {
    fmt::print(stderr, "{}\n", st.error());
    std::abort();
  }
}

// Holds the temporary folders, the pristine database copy and the loaded library; one instance is
// shared by all benchmarks through world().
struct World {
  fs::path root, library, db_file, pristine;
  SharedLibrary lib;

  World() {
    root = fs::temp_directory_path() / fmt::format("mir-bench-rules-{}", ::getpid());
    library = root / "lib";
    fs::create_directories(meta_path(library, ""));
    // Points the data home at a folder under root before the database is opened.
    fs::create_directories(root / "home");
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    db_file = meta_path(library, "library.db");
    pristine = root / "pristine.db";
    build_database();
  }
  ~World() {
    lib.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void build_database() {
    auto db = open_database(db_file);
    if (!db) std::abort();
    check(run_schema(*db));
    check(migrate_schema(*db));
    // With a fixed seed, every run of the benchmark builds the same apps, tags, trash marks and
    // texts.
    std::mt19937 rng(7);
    const char* apps[] = {"Firefox", "Google Chrome", "Telegram Desktop", "Visual Studio Code",
                          "Slack", "Thunderbird", "LibreOffice Writer", "GIMP", "Terminal",
                          "Files", "Steam", "Discord", "Zoom", "Evince", "Калькулятор"};
    const char* sources[] = {"clipboard", "browser", "import", "edit"};
    std::vector<std::string> words = {"invoice", "error", "total", "оплата", "квитанція",
                                      "build failed", "meeting", "password", "order", "ticket",
                                      "Σύνολο", "report"};
    for (int i = 0; i < 28; ++i) words.push_back(fmt::format("word{}", i));
    check(with_transaction(*db, [&]() -> Status {
      for (int i = 1; i <= 10; ++i) {
        auto q = Stmt::prepare(*db, "INSERT INTO folders (id, name, color, created) VALUES (?1,?2,?3,?4)");
        if (!q) return std::move(q).take_error();
        q->bind(1, std::int64_t{i}).bind(2, fmt::format("Folder {}", i)).bind(3, "#3c78d8").bind(4, std::int64_t{i});
        if (auto st = q->run(); !st) return st;
      }
      for (int i = 0; i < kShots; ++i) {
        Record r;
        // Sixteen hex digits from the index: i = 0 gives 1000000000000000 and i = 255 gives
        // 10000000000000ff.
        r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
        r.path = (library / (r.id + ".png")).string();
        // A one-byte placeholder file, so each row's path exists on disk.
        std::ofstream(r.path).put('x');
        r.app = apps[rng() % std::size(apps)];
        r.source = sources[rng() % std::size(sources)];
        // Sixteen id characters plus 48 zeros make a 64-character value, the length of a SHA-256
        // hex digest, unique per shot.
        r.sha256 = r.id + std::string(48, '0');
        r.width = 1920;
        r.height = 1080;
        r.ts = r.added = 1'700'000'000'000 + i;
        // About one shot in twenty is trashed; about one in five gets a tag, and half of those
        // also get a second, upper-case one.
        if (rng() % 20 == 0) r.trashed = 1'700'000'100'000;
        if (rng() % 5 == 0) {
          r.tags.push_back(fmt::format("Tag{}", rng() % 200));
          if (rng() % 2) r.tags.push_back(fmt::format("TAG{}", 200 + rng() % 200));
        }
        if (auto st = save_shot_row(*db, r); !st) return st;
        if (!r.tags.empty())
          if (auto st = save_shot_links(*db, r); !st) return st;
        // About half the shots get eight words of text, drawn with repeats from the twelve fixed
        // words and the 28 word<n> fillers.
        if (rng() % 2) {
          std::string text;
          for (int w = 0; w < 8; ++w) text += words[rng() % words.size()] + " ";
          auto q = Stmt::prepare(*db, "INSERT INTO texts (id, text) VALUES (?1, ?2)");
          if (!q) return std::move(q).take_error();
          q->bind(1, std::string_view(r.id)).bind(2, std::string_view(text));
          if (auto st = q->run(); !st) return st;
        }
      }
      return {};
    }));
    // Truncating the WAL and then closing the handle (the assignment below) leaves the whole
    // database in db_file alone, so a plain file copy captures all of it.
    check(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    *db = Db();
    fs::copy_file(db_file, pristine, fs::copy_options::overwrite_existing);
  }

  static std::vector<Rule> make_rules(bool broad) {
    std::vector<Rule> rules;
    const char* app_terms[] = {"firefox", "chrome, chromium", "telegram", "code; vscode", "slack",
                               "thunderbird", "writer", "gimp", "terminal, konsole", "steam",
                               "discord", "zoom", "evince", "калькулятор", "files"};
    // Rules 0–29 match on app, 30–34 on source and 35–49 on text, and i % 4 picks the action:
    // folder, tag, keep 30 or a rule tag. In the typical set, i = 0, 3, …, 27 give ten app rules
    // whose terms cycle through indices 0, 3, 6, 9 and 12.
    for (int i = 0; i < 50; ++i) {
      Rule r;
      r.id = fmt::format("r{}", i);
      if (i < 30) {
        r.when = "app";
        // The typical set names five of the fifteen programs.
        r.value = broad || i % 3 == 0
                      ? fmt::format("{}, never{}", app_terms[i % std::size(app_terms)], i)
                      : fmt::format("never{}", i);
      } else if (i < 35) {
        r.when = "source";
        r.value = i % 2 ? "browser" : "clipboard";
      } else {
        r.when = "text";
        // Two text rules in three name terms the built texts never contain; the rest (i = 36, 39,
        // 42, 45, 48) use the квитанція, INVOICE pair.
        r.value = i % 3 ? fmt::format("nothing{}; absent{}", i, i) : "квитанція, INVOICE";
      }
      // Folder ids run from 1 to 10, the ten folders inserted above: i = 0 gives 1, i = 4 gives 5
      // and i = 20 gives 1.
      if (i % 4 == 0) r.folder = 1 + i % 10;
      if (i % 4 == 1) r.tag = fmt::format("tag{}", i % 7);  // meets stored "Tag<n>" forms
      if (i % 4 == 2) r.keep = 30;
      if (i % 4 == 3) r.tag = fmt::format("rule tag {}", i);
      // One source rule files every browser shot: only in the broad set.
      if (i >= 30 && i < 35) r.on = broad && i == 31;
      rules.push_back(r);
    }
    return rules;
  }

  // Back to the pristine database and a freshly loaded library.
  void reset(const std::vector<Rule>& rules) {
    // Drops the library first, so its database handle is closed before the files under it are
    // removed and replaced.
    lib.reset();
    // The -wal and -shm files are removed as well, so the copied pristine file is not paired with
    // a log left by an earlier run.
    for (const char* ext : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(db_file.string() + ext, ec);
    }
    fs::copy_file(pristine, db_file);
    LibraryState s;
    s.library = library;
    auto db = open_database(db_file);
    if (!db) std::abort();
    s.db = std::move(db).value();
    check(load_library(s));
    s.rules = rules;
    lib = std::make_shared<LibraryLock>(std::move(s));
  }
};

// Built on first use and kept for the life of the process, so the 100,000-shot database is
// generated once for all benchmarks.
World& world() {
  static World w;
  return w;
}

void BM_ApplyRulesFresh(benchmark::State& state) {
  World& w = world();
  const auto rules = World::make_rules(state.range(0) != 0);
  NullSink sink;
  std::uint64_t changed = 0;
  for (auto _ : state) {
    // The copy and reload stay outside the timing; only apply_rules is measured.
    state.PauseTiming();
    w.reset(rules);
    state.ResumeTiming();
    auto n = apply_rules(w.lib, sink, std::nullopt);
    if (!n) std::abort();
    changed = *n;
  }
  // Reports the last iteration's count of changed shots; each iteration starts from the same
  // pristine database.
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_ApplyRulesFresh)->ArgName("broad")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyRulesSettled(benchmark::State& state) {
  World& w = world();
  NullSink sink;
  // One untimed pass files everything by the broad rules, so the timed passes find the library
  // already settled.
  w.reset(World::make_rules(true));
  if (!apply_rules(w.lib, sink, std::nullopt)) std::abort();
  std::uint64_t changed = 0;
  for (auto _ : state) {
    auto n = apply_rules(w.lib, sink, std::nullopt);
    if (!n) std::abort();
    changed = *n;
  }
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_ApplyRulesSettled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
