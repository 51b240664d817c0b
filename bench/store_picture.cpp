// Storing clipboard pictures as the capture does it, without a display: the
// capture loop with a scripted clipboard hands each PNG given to its storing
// thread one right after the other (as fast copies would), in a fresh library.
// Reports, for each picture, the time from its change to its "shot-added",
// the processor time of the whole run (on a busy machine the wall times grow
// with the load, this much less), and the process's peak memory (VmHWM) above
// what it held before the first change. Run it on one huge picture, or on a huge one followed by small ones
// to see how long they wait behind it:
//
//   store_picture HUGE.png [SMALL.png...]
//
// Huge pictures need several GiB: run under `flock /work/locks/bigmem`.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/picture.h"
#include "capture/watch.h"
#include "common/files.h"
#include "common/json.h"
#include "fresh_library.h"
#include "image/image.h"
#include "platform/event_sink.h"

namespace mir {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "store_picture: %s\n", why.c_str());
  std::exit(1);
}

// VmHWM or VmRSS of this process, in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stod(line.substr(std::string(key).size())) / 1024;
  return 0;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }


// Hands out the pictures as one change each, then ends like a closed display.
class ScriptedClipboard : public ClipboardWatcher {
 public:
  ScriptedClipboard(std::vector<std::string> pngs, std::vector<Clock::time_point>& changed)
      : pngs_(std::move(pngs)), changed_(changed) {}
  std::optional<ClipboardChange> next_change() override {
    if (next_ == pngs_.size()) return std::nullopt;
    changed_.push_back(Clock::now());
    return ClipboardChange{static_cast<std::uint32_t>(++next_), false};
  }
  ClipboardRead read_picture(const ClipboardChange& change) override {
    return ClipboardRead{ClipboardRead::Kind::Picture, PictureFormat::Png, pngs_[change.time - 1], {}};
  }

 private:
  std::vector<std::string> pngs_;
  std::vector<Clock::time_point>& changed_;
  std::size_t next_ = 0;
};

// The moment each shot is announced, by its size: the storing threads may
// announce them in another order than the changes'.
class Stopwatch : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    std::lock_guard hold(mutex_);
    if (event != "shot-added") {
      errors.push_back(std::string(event) + " " + payload);
      return {};
    }
    auto view = parse_json_strict(payload);
    if (view) added.push_back({(*view)["width"].get<std::uint32_t>(), (*view)["height"].get<std::uint32_t>(), Clock::now()});
    return {};
  }
  Status emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  struct Added {
    std::uint32_t width, height;
    Clock::time_point at;
    bool taken = false;
  };
  std::mutex mutex_;
  std::vector<Added> added;
  std::vector<std::string> errors;
};

int run(const std::vector<std::string>& files) {
  std::vector<std::string> pngs, sizes;
  for (const auto& f : files) {
    auto bytes = read_file(f, kMaxImageFileBytes, Links::Follow);
    if (!bytes) die(f + ": " + bytes.error());
    sizes.push_back(bytes->substr(0, 24));  // the header: the picture's size
    pngs.push_back(std::move(*bytes));
  }
  const fs::path root = fs::temp_directory_path() / fmt::format("mirelanta-store-{}", ::getpid());
  SharedLibrary library = bench::fresh_shared_library(root);
  Stopwatch events;
  std::vector<Clock::time_point> changed;
  auto clipboard = std::make_unique<ScriptedClipboard>(std::move(pngs), changed);
  CaptureDeps deps;
  deps.now = [] { return std::int64_t{0}; };
  deps.sleep = [](std::chrono::milliseconds) {};
  deps.app_name = [] { return std::string("bench"); };

  const double before = status_mib("VmRSS:");
  reset_peak();
  const double cpu_before = cpu_seconds();
  clipboard_watch_loop(events, library,
                       [&]() -> Result<std::unique_ptr<ClipboardWatcher>> {
                         return std::unique_ptr<ClipboardWatcher>(std::move(clipboard));
                       },
                       deps);
  const double peak = status_mib("VmHWM:");
  const double cpu = cpu_seconds() - cpu_before;
  fs::remove_all(root);

  for (const auto& e : events.errors) std::printf("  event %s\n", e.c_str());
  if (events.added.size() != files.size()) die(fmt::format("{} of {} pictures stored", events.added.size(), files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The first announcement not yet matched of a shot of this file's size.
    const std::uint64_t pixels = clipboard_picture_pixels(PictureFormat::Png, sizes[i]);
    auto it = std::find_if(events.added.begin(), events.added.end(), [&](const Stopwatch::Added& a) {
      return !a.taken && std::uint64_t{a.width} * a.height == pixels;
    });
    if (it == events.added.end()) die(files[i] + ": no announcement of its size");
    it->taken = true;
    const double s = std::chrono::duration<double>(it->at - changed[i]).count();
    std::printf("  %-40s change to shot-added %8.2f s\n", fs::path(files[i]).filename().c_str(), s);
  }
  std::printf("  processor time of the run: %.2f s\n", cpu);
  std::printf("  peak memory above the start: %.0f MiB (VmHWM %.0f MiB, before %.0f MiB)\n", peak - before, peak,
              before);
  return 0;
}

}  // namespace
}  // namespace mir

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_picture HUGE.png [SMALL.png...]\n");
    return 2;
  }
  return mir::run(std::vector<std::string>(argv + 1, argv + argc));
}
