#include "capture/watch.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "capture/ignore.h"
#include "capture/picture.h"
#include "common/json.h"
#include "common/time.h"
#include "foreground/app_name.h"
#include "library/add_shot.h"
#include "library/paths.h"
#include "library/recognition_wake.h"
#include "platform/event_sink.h"
#include "util/release.h"

namespace mir {

namespace {

void emit_capture_error(EventSink& events, std::string_view text) {
  (void)events.emit("capture-error", dump_compact(Json(std::string(text))));
}

bool capture_switched_on(const SharedLibrary& library) {
  auto guard = lock_library(library);
  return !guard || (*guard)->settings.capture;  // a poisoned lock counts as on
}

// A bitmap without a whole V5 header is a failed read, as a short block is.
bool short_bitmap(const ClipboardRead& read) {
  return read.format == PictureFormat::Bmp && !read.bytes.starts_with("BM") && read.bytes.size() < 124;
}

// Pictures on their way from the reading thread to the storing thread, in
// order; none marks the end. Pictures are large: a full queue holds the
// reader back.
class StoreQueue {
 public:
  static constexpr std::uint64_t kMaxQueuedBytes = std::uint64_t{512} << 20;

  void push(std::optional<CapturedPicture> p) {
    const std::uint64_t size = p ? p->bytes.size() : 0;
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return items_.empty() || queued_ + size <= kMaxQueuedBytes; });
    queued_ += size;
    items_.push_back(std::move(p));
    ready_.notify_one();
  }

  std::optional<CapturedPicture> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    std::optional<CapturedPicture> p = std::move(items_.front());
    items_.pop_front();
    if (p) queued_ -= p->bytes.size();
    space_.notify_all();
    return p;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::optional<CapturedPicture>> items_;
  std::uint64_t queued_ = 0;
};

void log_capture_failure(std::string_view what) {
  append_ocr_log(std::string("ПОМИЛКА буфера обміну: ") + std::string(what));
}

void run_storing(const SharedLibrary& library, EventSink& events, StoreQueue& queue, const char* name) {
  pthread_setname_np(pthread_self(), name);
  while (auto p = queue.pop()) {
    try {
      store_clipboard_picture(library, events, std::move(*p));
    } catch (const std::exception& e) {
      log_capture_failure(e.what());
    } catch (...) {
      log_capture_failure("unknown failure");
    }
  }
}

}  // namespace

CaptureDeps desktop_capture_deps(ForegroundWindows* windows) {
  CaptureDeps deps;
  deps.now = [] { return now_ms(); };
  deps.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  deps.app_name = [windows] { return foreground_app_name(windows); };
  return deps;
}

std::optional<CapturedPicture> take_clipboard_picture(const SharedLibrary& library,
                                                      ClipboardWatcher& watcher,
                                                      const ClipboardChange& change,
                                                      const CaptureDeps& deps) {
  if (change.own || clipboard_change_ignored(deps.now())) return std::nullopt;
  if (!capture_switched_on(library)) return std::nullopt;
  // The owner is asked first: in a burst it is replaced within milliseconds,
  // and naming the application in front (round trips to the X server) can
  // take longer than that on a busy machine; the next owner then answers with
  // its own picture. The name still comes before any retry wait.
  std::optional<std::string> app;
  for (int attempt = 0; attempt < kClipboardReadAttempts; ++attempt) {
    if (attempt > 0) deps.sleep(kClipboardRetryWait);
    ClipboardRead read = watcher.read_picture(change);
    if (read.kind == ClipboardRead::Kind::NoPicture) return std::nullopt;
    if (!app) app = deps.app_name();
    if (read.kind == ClipboardRead::Kind::Failed || short_bitmap(read)) continue;
    return CapturedPicture{read.format, std::move(read.bytes), std::move(*app)};
  }
  return std::nullopt;
}

void store_clipboard_picture(const SharedLibrary& library, EventSink& events, CapturedPicture p) {
  // A picture that cannot be decoded is dropped silently, as a read that
  // keeps failing is.
  auto picture = decode_clipboard_picture(p.format, p.bytes);
  release(p.bytes);  // as large as the picture when it compresses badly
  if (!picture) return;
  const std::uint32_t width = picture->width, height = picture->height;
  AddShotResult result = add_shot(library, width, height, std::move(picture->pixels), std::move(p.app),
                                  "clipboard", std::nullopt);
  switch (result.kind) {
    case AddShotResult::Kind::Added:
      (void)emit_shot_event(events, "shot-added", *result.view);
      set_ocr_wake();
      break;
    case AddShotResult::Kind::Duplicate:
      break;
    case AddShotResult::Kind::Failed:
      emit_capture_error(events, result.error);
      break;
  }
}

void clipboard_watch_loop(EventSink& events, const SharedLibrary& library,
                          const OpenClipboardWatcher& open, const CaptureDeps& deps) {
  auto watcher = open();
  if (!watcher) return emit_capture_error(events, watcher.error());
  // Two lanes, each in order: a large picture takes seconds to decode, hash
  // and encode, and the pictures copied after it do not wait for that.
  StoreQueue queue, large_queue;
  std::thread storing([&] { run_storing(library, events, queue, "clip-store"); });
  std::thread storing_large([&] { run_storing(library, events, large_queue, "clip-store-big"); });
  while (auto change = (*watcher)->next_change()) {
    try {
      if (auto p = take_clipboard_picture(library, **watcher, *change, deps)) {
        const bool large = clipboard_picture_pixels(p->format, p->bytes) > kLargePicturePixels;
        (large ? large_queue : queue).push(std::move(*p));
      }
    } catch (const std::exception& e) {
      log_capture_failure(e.what());
    }
  }
  // The desktop is gone: what was taken is still stored.
  queue.push(std::nullopt);
  large_queue.push(std::nullopt);
  storing.join();
  storing_large.join();
}

}  // namespace mir
