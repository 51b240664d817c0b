// A 20 MB picture through the messaging host, from the incoming frame to the
// picture (and its job) in the inbox, against the floor of that work: OpenSSL
// decoding the same base64 and writing the file once. Goal: under 2x the floor.
//
// Hostile messages: one of 80,000 keys (reading must stay linear), and 64 MiB
// frames of `["",...]` and `[{},...]`, whose peak memory (measured in a child
// process of its own) should stay within about 3 times the frame.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "io.h"
#include "loop.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPictureBytes = 20 * 1000 * 1000;

class InstantClock final : public mir::host::Clock {
 public:
  std::uint64_t unix_ms() override { return ++ms_; }
  std::int64_t steady_ms() override { return 0; }
  void sleep_ms(std::int64_t) override {}

 private:
  std::uint64_t ms_ = 1'700'000'000'000;
};

struct Fixture {
  std::string base64;
  std::string frame;
  fs::path dir;

  Fixture() {
    std::string picture(kPictureBytes, '\0');
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i + 8 <= picture.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(&picture[i], &v, 8);
    }
    const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(picture.data(), png, 8);
    base64.resize(4 * ((picture.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                            reinterpret_cast<const unsigned char*>(picture.data()),
                            static_cast<int>(picture.size()));
    base64.resize(static_cast<std::size_t>(n));
    std::string body = R"({"browser":"Chromium","data":"data:image/png;base64,)" + base64 +
                       R"(","title":"A page","type":"shot","url":"https://example.org/"})";
    frame.assign(4, '\0');
    auto len = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    frame += body;
    std::string tmpl = (fs::temp_directory_path() / "mirelanta-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HostShotFrameToFile(benchmark::State& state) {
  Fixture& f = fixture();
  InstantClock clock;
  const fs::path home = f.dir / "home";
  for (auto _ : state) {
    mir::host::MessageHost host(home, clock, 1);
    mir::host::MemorySource in(f.frame);
    mir::host::StringSink out;
    auto st = mir::host::run_message_loop(in, out, host);
    if (!st || out.out.find("\"queued\":true") == std::string::npos) {
      state.SkipWithError("the shot was not stored");
      break;
    }
    state.PauseTiming();
    fs::remove_all(home / "inbox");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.frame.size()));
}
BENCHMARK(BM_HostShotFrameToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpenSslDecodeAndWriteOnce(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.dir / "floor.png";
  for (auto _ : state) {
    std::string out(f.base64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(f.base64.data()),
                            static_cast<int>(f.base64.size()));
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (n < 0 || fd < 0 || ::write(fd, out.data(), kPictureBytes) != static_cast<ssize_t>(kPictureBytes)) {
      state.SkipWithError("floor run failed");
      break;
    }
    ::close(fd);
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.frame.size()));
}
BENCHMARK(BM_OpenSslDecodeAndWriteOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

std::string framed(const std::string& body) {
  std::string frame(4, '\0');
  auto len = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return frame + body;
}

// Runs one message through the loop; false when the host did not answer.
bool answer_one(const std::string& frame, const fs::path& home) {
  InstantClock clock;
  mir::host::MessageHost host(home, clock, 1);
  mir::host::MemorySource in(frame);
  mir::host::StringSink out;
  return mir::host::run_message_loop(in, out, host) && out.out.size() > 4;
}

void BM_HostMessageOfManyKeys(benchmark::State& state) {
  std::string body = "{";
  for (int i = 0; i < 80'000; ++i) body += "\"key" + std::to_string(i) + "\":\"value\",";
  body += R"("type":"ping"})";
  const std::string frame = framed(body);
  const fs::path home = fixture().dir / "home";
  for (auto _ : state) {
    if (!answer_one(frame, home)) state.SkipWithError("no answer");
  }
  state.counters["body_KB"] = static_cast<double>(body.size()) / 1e3;
}
BENCHMARK(BM_HostMessageOfManyKeys)->Unit(benchmark::kMillisecond)->MinTime(1);

// A 64 MiB frame of one small element repeated, read in a child process whose
// peak resident memory is reported against the frame's size.
void BM_HostHugeFrame(benchmark::State& state) {
  const std::string element = state.range(0) == 0 ? "\"\"" : "{}";
  const fs::path home = fixture().dir / "home";
  double peak_ratio = 0;
  double seconds = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // Built in place: the peak before reading is the frame alone.
      std::string frame(4, '\0');
      frame.reserve(67'108'864 + 4);
      frame += "[";
      while (frame.size() + element.size() + 2 < 67'108'864 + 4) frame += element + ",";
      frame += element + "]";
      const auto len = static_cast<std::uint32_t>(frame.size() - 4);
      for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
      rusage before{};
      ::getrusage(RUSAGE_SELF, &before);
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = answer_one(frame, home);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rusage after{};
      ::getrusage(RUSAGE_SELF, &after);
      // Above what the process held with the test's input in memory: the loop's
      // body buffer and the reader, as the host would hold them for stdin.
      double result[2] = {
          ok ? static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0 / static_cast<double>(frame.size())
             : -1.0,
          took};
      (void)!::write(pipe_fds[1], result, sizeof result);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    double result[2] = {-1, 0};
    (void)!::read(pipe_fds[0], result, sizeof result);
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (result[0] < 0) state.SkipWithError("no answer");
    peak_ratio = result[0];
    seconds = result[1];
  }
  state.SetLabel(element + ",... in 64 MiB");
  state.counters["peak_vs_frame"] = peak_ratio;
  state.counters["read_s"] = seconds;
}
BENCHMARK(BM_HostHugeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
