// Recognised texts at scale.
//
// Storing one text (`set_shot_text`, which recognition does for every shot) at
// 10,000, 100,000 and 1,000,000 shots, against the index scan that deleting the
// old index row by its unindexed `id` costs (target: under 2 ms at 1,000,000).
//
// `search_text` on 100,000 shots with texts of a few hundred words in Ukrainian,
// English and German: one word, two words, a word in half the shots and a short
// prefix, each against the raw FTS5 query in the same run (target: close to 1×).
// MIR_BENCH_SEARCH_SHOTS=1000000 runs the search at a million shots instead.
//
// On the same library, what a start costs: looking for rows whose shot is gone
// (every start) and realigning an index written the old way (once; now in
// steps beside the open program, measured against the one transaction).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "library/index_rebuild.h"
#include "library/paths.h"
#include "library/record.h"
#include "library/text_index.h"
#include "library/texts.h"

namespace mir {
namespace {
namespace fs = std::filesystem;

void check(const Status& st) {
  if (!st) {
    fmt::print(stderr, "{}\n", st.error());
    std::abort();
  }
}

// Common words of the three languages, then a long tail of made-up rarer ones,
// drawn with Zipf-like odds as words of real text are.
class Words {
 public:
  Words() {
    const char* common[] = {
        "і", "в", "на", "не", "що", "з", "до", "як", "це", "за", "від", "по", "але", "так", "ми",
        "наш", "назва", "наступний", "написати", "налаштування", "напрямок", "рахунок", "сплачено",
        "сума", "гривень", "договір", "послуги", "замовлення", "доставка", "товар", "ціна", "дата",
        "the", "of", "and", "to", "in", "is", "for", "on", "with", "that", "this", "you", "are",
        "invoice", "total", "order", "payment", "account", "settings", "error", "message", "file",
        "der", "die", "und", "das", "ist", "nicht", "mit", "auf", "für", "ein", "eine", "Rechnung",
        "Betrag", "Bestellung", "Zahlung", "Fehler", "Datei", "Einstellungen", "Nachricht", "über"};
    for (const char* w : common) words_.push_back(w);
    const char* syllables[] = {"ка", "ро", "ні", "ве", "ля", "ди", "ма", "то", "пі", "зу",
                               "ta", "ro", "ne", "vi", "lo", "ge", "sch", "ber", "un", "ke"};
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      int n = 2 + static_cast<int>(rng() % 3);
      int base = (rng() % 2) ? 10 : 0;
      for (int k = 0; k < n; ++k) w += syllables[base + rng() % 10];
      words_.push_back(w);
    }
    double sum = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) sum += 1.0 / static_cast<double>(i + 8);
    double acc = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      acc += 1.0 / static_cast<double>(i + 8) / sum;
      cumulative_.push_back(acc);
    }
  }
  const std::string& draw(std::mt19937& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), words_.size() - 1)];
  }
  std::string text(std::mt19937& rng, int words) const {
    std::string t;
    for (int i = 0; i < words; ++i) {
      if (i) t += (i % 12 == 0) ? "\n" : " ";
      t += draw(rng);
    }
    return t;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

std::string shot_id(int i) { return fmt::format("{:016x}", 0x2000000000000000ull + static_cast<unsigned>(i)); }

// A library of `shots` shots, each recognised, in its own temporary folder.
struct TextLibrary {
  fs::path root;
  LibraryState state;
  int shots = 0;

  TextLibrary(int n, int words_per_text, bool markers) : shots(n) {
    root = fs::temp_directory_path() / fmt::format("mir-bench-texts-{}-{}", ::getpid(), n);
    state.library = root / "lib";
    fs::create_directories(meta_path(state.library, "thumbs"));
    fs::create_directories(root / "home");
    ::setenv("MIRELANTA_HOME", (root / "home").c_str(), 1);
    state.settings = default_settings();
    state.settings.export_txt = false;
    state.db = std::move(open_database(meta_path(state.library, "library.db"))).value();
    check(run_schema(state.db));
    check(migrate_schema(state.db));
    Words words;
    std::mt19937 rng(17);
    check(state.db.exec("INSERT INTO folders (id,name,color,created) VALUES (1,'Рахунки','#3366cc',0)"));
    check(with_transaction(state.db, [&]() -> Status {
      ShotWriter writer(state.db);
      auto fingerprint = Stmt::prepare(state.db, "INSERT INTO phash (id,h) VALUES (?1,?2)");
      if (!fingerprint) return std::move(fingerprint).take_error();
      const std::string hash(32, '\x5a');
      for (int i = 0; i < n; ++i) {
        Record r;
        r.id = shot_id(i);
        r.path = (state.library / fmt::format("{}.png", i)).string();
        r.app = "Firefox";
        r.source = "clipboard";
        r.sha256 = r.id + std::string(48, 'a');
        r.width = 1920;
        r.height = 1080;
        r.ts = r.added = 1'780'000'000'000 + i;
        r.ocr = 1;
        // The link and fingerprint rows the orphan pass walks: a tag on every
        // fifth shot, a folder on every tenth, a fingerprint on each.
        if (i % 5 == 0) r.tags = {"рахунки"};
        if (i % 10 == 0) r.folders = {1};
        if (auto st = writer.save_row(r); !st) return st;
        if (!r.tags.empty())
          if (auto st = writer.save_links(r); !st) return st;
        fingerprint->reset();
        fingerprint->bind(1, std::string_view(r.id)).bind_blob(2, hash.data(), hash.size());
        if (auto st = fingerprint->run(); !st) return st;
        std::string text = words.text(rng, words_per_text);
        if (markers) {
          if (i % 100 == 0) text += " квитанція";  // 1 %
          if (i % 2 == 0) text += " звіт";         // 50 %
        }
        if (auto st = put_text_rows(state.db, r.id, text); !st) return st;
      }
      return {};
    }));
    check(load_library(state));
  }
  ~TextLibrary() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TextLibrary& library_of(int n, int words, bool markers) {
  static std::map<std::pair<int, bool>, std::unique_ptr<TextLibrary>> made;
  auto& slot = made[{n, markers}];
  if (!slot) {
    // One library at a time: the million-shot one is large.
    made.clear();
    auto& fresh = made[{n, markers}];
    fresh = std::make_unique<TextLibrary>(n, words, markers);
    return *fresh;
  }
  return *slot;
}

// ---- storing one text ----

// Second argument 0: `set_shot_text` as it is. 1: what storing a text cost
// before, the old index row found by its unindexed id (rolled back each time).
void BM_StoreText(benchmark::State& st) {
  TextLibrary& lib = library_of(static_cast<int>(st.range(0)), 30, false);
  const bool before = st.range(1) == 1;
  std::mt19937 rng(3);
  Words words;
  TextAnalysis a;
  a.has_text = true;
  for (auto _ : st) {
    st.PauseTiming();
    std::string id = shot_id(static_cast<int>(rng() % static_cast<unsigned>(lib.shots)));
    a.text = words.text(rng, 30);
    st.ResumeTiming();
    if (before) {
      check(lib.state.db.exec("SAVEPOINT b"));
      auto q = Stmt::prepare(lib.state.db, "DELETE FROM texts_fts WHERE id=?1");
      q->bind(1, std::string_view(id));
      check(q->run());
      check(lib.state.db.exec("ROLLBACK TO b; RELEASE b"));
    } else if (!set_shot_text(lib.state, id, Recognition(a))) {
      std::abort();
    }
  }
  st.SetLabel(before ? "before: index row found by id" : "set_shot_text");
  st.counters["shots"] = static_cast<double>(lib.shots);
}
BENCHMARK(BM_StoreText)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// ---- searching ----

int search_shots() {
  const char* v = std::getenv("MIR_BENCH_SEARCH_SHOTS");
  return v ? std::atoi(v) : 100'000;
}

const char* kQueries[] = {"квитанція", "рахунок сплачено", "звіт", "на"};

void BM_SearchText(benchmark::State& st) {
  TextLibrary& lib = library_of(search_shots(), 300, true);
  auto shared = std::make_shared<LibraryLock>(std::move(lib.state));
  const char* query = kQueries[st.range(0)];
  std::size_t found = 0;
  for (auto _ : st) {
    auto ids = search_text(shared, query);
    found = ids->size();
    benchmark::DoNotOptimize(ids->data());
  }
  lib.state = std::move(**lock_library(shared));
  st.SetLabel(query);
  st.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchText)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SearchRawFts(benchmark::State& st) {
  TextLibrary& lib = library_of(search_shots(), 300, true);
  const char* query = kQueries[st.range(0)];
  const std::string match = search_match_text(query);
  std::size_t found = 0;
  for (auto _ : st) {
    auto q = Stmt::prepare(lib.state.db, "SELECT id FROM texts_fts WHERE texts_fts MATCH ?1 LIMIT 5000");
    q->bind(1, std::string_view(match));
    std::vector<std::string> ids;
    while (*q->step()) ids.push_back(*q->text(0));
    found = ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  st.SetLabel(query);
  st.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchRawFts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- at start ----

// Every start: no shot has been cut short, so nothing is found and removed.
void BM_DropOrphanRows(benchmark::State& st) {
  TextLibrary& lib = library_of(search_shots(), 300, true);
  for (auto _ : st) check(drop_orphan_rows(lib.state.db));
  st.counters["shots"] = static_cast<double>(lib.shots);
}
BENCHMARK(BM_DropOrphanRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// Once, in one transaction: the whole index is written again (the start did
// this before the window; a restore still does).
void BM_RealignIndex(benchmark::State& st) {
  TextLibrary& lib = library_of(search_shots(), 300, true);
  for (auto _ : st) {
    st.PauseTiming();
    check(lib.state.db.exec("PRAGMA application_id=0"));
    st.ResumeTiming();
    check(align_text_index(lib.state.db));
  }
  st.counters["shots"] = static_cast<double>(lib.shots);
}
BENCHMARK(BM_RealignIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same realignment as the open program does it, beside the window: in
// steps of kRealignRows texts. Against BM_RealignIndex (the one transaction
// that used to hold up the start): the whole time, and the longest step while
// copying and while the replaced index is emptied and dropped, which is how
// long a command or a search may wait for the lock meanwhile.
void BM_RealignIndexInSteps(benchmark::State& st) {
  TextLibrary& lib = library_of(search_shots(), 300, true);
  double longest_copy_ms = 0, longest_drop_ms = 0;
  std::size_t steps = 0;
  for (auto _ : st) {
    st.PauseTiming();
    check(lib.state.db.exec("PRAGMA application_id=0"));
    st.ResumeTiming();
    for (RealignStep step; !step.done; ++steps) {
      const auto t0 = std::chrono::steady_clock::now();
      auto next = realign_text_index_step(lib.state.db, kRealignRows);
      if (!next) check(std::move(next).take_error());
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      // The step that puts the copy in place counts as a copying one.
      double& longest = step.aligned ? longest_drop_ms : longest_copy_ms;
      longest = std::max(longest, ms);
      step = *next;
    }
  }
  st.counters["shots"] = static_cast<double>(lib.shots);
  st.counters["steps"] = static_cast<double>(steps);
  st.counters["longest_copy_step_ms"] = longest_copy_ms;
  st.counters["longest_drop_step_ms"] = longest_drop_ms;
}
BENCHMARK(BM_RealignIndexInSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mir

BENCHMARK_MAIN();
