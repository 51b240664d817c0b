// The problem report: writing an archive with five pictures of 20 MiB each
// (the most a report carries), against the baseline of copying the same bytes
// into one file; and the part that holds the library lock, the program
// information of a 100,000-shot library.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "library/paths.h"
#include "report/archive.h"
#include "report/program_info.h"
#include "platform/trash.h"

namespace {
namespace fs = std::filesystem;
using namespace mir;

// 20 MiB, 20 × 1,048,576 bytes, for each of the five pictures.
constexpr std::size_t kPictureBytes = 20'971'520;

// Deletes the file straight away and reports success even when removal fails, so no trash service
// is needed.
struct KeepTrash : Trash {
  Status trash(const fs::path& f) override {
    std::error_code ec;
    fs::remove(f, ec);
    return {};
  }
};

// Creates a fresh folder with mkdtemp, points MIRELANTA_HOME at its "data" subfolder, and writes
// five 20 MiB pictures. The destructor removes the whole tree.
struct Pictures {
  fs::path root;
  std::vector<std::string> files;
  Pictures() {
    std::string tmpl = (fs::temp_directory_path() / "mir-report-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("MIRELANTA_HOME", (root / "data").c_str(), 1);
    std::string bytes(kPictureBytes, '\0');
    // The bytes follow i × 131 + 7 rather than staying zero, so the pictures do not shrink to
    // almost nothing when packed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    for (int i = 0; i < 5; ++i) {
      files.push_back((root / fmt::format("shot-{}.png", i)).string());
      std::ofstream(files.back(), std::ios::binary) << bytes;
    }
  }
  ~Pictures() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_WriteReport(benchmark::State& state) {
  Pictures p;
  KeepTrash trash;
  ReportInput input;
  input.text = "Щось зламалось";
  ReportSources src;
  src.program_info = "info";
  src.pictures = p.files;
  src.reports_dir = p.root / "reports";
  src.data_home = p.root / "data";
  for (auto _ : state) {
    // Each iteration moves the time one second ahead, so successive reports are built with
    // different times.
    src.when = 1'700'000'000 + static_cast<std::time_t>(state.iterations());
    auto r = build_report_zip(input, src, trash);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // Five pictures of 20 MiB for each iteration, the same count as the baseline, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * kPictureBytes);
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same pictures read and appended to one new file.
void BM_CopyPicturesBaseline(benchmark::State& state) {
  Pictures p;
  // A 1 MiB buffer. Each picture is read in chunks and written onto the end of copy.bin, which is
  // truncated at the start of every iteration.
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    fs::path out = p.root / "copy.bin";
    int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const auto& f : p.files) {
      int from = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(from, buf.data(), buf.size())) > 0;)
        if (::write(to, buf.data(), static_cast<std::size_t>(n)) != n) state.SkipWithError("write");
      ::close(from);
    }
    ::close(to);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * kPictureBytes);
}
BENCHMARK(BM_CopyPicturesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a report does while holding the library lock.
void BM_ProgramInfoUnderTheLock(benchmark::State& state) {
  // Builds a library state of range(0) shots, 100,000 as registered, with tags alternating between
  // two names. Only program_info_text is timed, the work that holds the lock.
  Pictures p;
  LibraryState s;
  s.library = p.root / "lib";
  fs::create_directories(meta_path(s.library, "thumbs"));
  s.settings = default_settings();
  std::vector<Record> records;
  for (int i = 0; i < state.range(0); ++i) {
    Record r;
    r.id = fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i));
    r.path = (s.library / fmt::format("shot-{}.png", i)).string();
    r.tags = {i % 2 ? "чек" : "Робота"};
    records.push_back(std::move(r));
  }
  s.shots.assign(std::move(records));
  ProgramFacts facts;
  facts.version = "0.4.9";
  for (auto _ : state) benchmark::DoNotOptimize(program_info_text(s, facts, {}));
}
BENCHMARK(BM_ProgramInfoUnderTheLock)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
