#include "import/run.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "common/files.h"
#include "common/time.h"
#include "image/decode.h"
#include "image/digest.h"
#include "image/resample.h"
#include "library/add_shot.h"
#include "library/paths.h"
#include "library/settings.h"
#include "library/thumbnails.h"
#include "platform/event_sink.h"
#include "util/named_thread.h"
#include "util/release.h"

namespace mir {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_import_running{false};

// Files are prepared ahead on worker threads and taken in walk order.
class Preparer {
 public:
  Preparer(const std::vector<ImportFile>& files, fs::path thumbs, unsigned workers)
      : files_(files), thumbs_(std::move(thumbs)), results_(files.size()), ready_(files.size(), 0) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers; with none, files are prepared on the run's thread
      }
    }
  }
  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;
  ~Preparer() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

  PreparedOrFailure take(std::size_t i) {
    if (threads_.empty()) return prepare(i);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return ready_[i] != 0; });
    return std::move(*results_[i]);
  }

 private:
  PreparedOrFailure prepare(std::size_t i) {
    try {
      return prepare_import_file(files_[i], thumbs_, [this](const std::string& id) {
        std::lock_guard lock(claims_mutex_);
        return claims_.insert(id).second;
      });
    } catch (const std::exception& e) {
      // Skipped like a picture that cannot be decoded (memory for a huge one).
      return ImportFailure{ImportFailure::Kind::Picture, files_[i].path.string(), e.what()};
    } catch (...) {
      return ImportFailure{ImportFailure::Kind::Picture, files_[i].path.string(), "unknown failure"};
    }
  }

  void work() {
    ::pthread_setname_np(::pthread_self(), "import-work");
    // Decoding and thumbnails on every core would take the window's frames.
    run_below_desktop();
    while (!stop_) {
      std::size_t i = next_.fetch_add(1);
      if (i >= files_.size()) return;
      auto r = prepare(i);
      {
        std::lock_guard lock(mutex_);
        results_[i] = std::move(r);
        ready_[i] = 1;
      }
      done_.notify_all();
    }
  }

  const std::vector<ImportFile>& files_;
  const fs::path thumbs_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<PreparedOrFailure>> results_;  // guarded by mutex_
  std::vector<char> ready_;                           // guarded by mutex_
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex claims_mutex_;
  std::unordered_set<std::string> claims_;  // thumbnails this run writes
  std::vector<std::thread> threads_;
};

void emit_progress(EventSink& events, std::uint64_t done, std::uint64_t total) {
  OrderedJson j = OrderedJson::object();
  j["done"] = done;
  j["total"] = total;
  (void)events.emit("import-progress", dump_compact(j));
}

void emit_done(EventSink& events, const ImportCounts& counts) {
  OrderedJson j = OrderedJson::object();
  j["added"] = counts.added;
  j["found"] = counts.found;
  if (counts.failure) j["error"] = import_failure_code(*counts.failure);
  (void)events.emit("import-done", dump_compact(j));
}

// Keeps (and logs) the failure the user is to hear of: the first, unless a later
// one is the library's own.
void note_failure(ImportCounts& counts, ImportFailure f) {
  const bool store = f.kind == ImportFailure::Kind::Store;
  if (counts.failure && (!store || counts.failure->kind == ImportFailure::Kind::Store)) return;
  append_ocr_log(fmt::format("Імпорт: {} не додано: {}", f.file, f.detail));
  counts.failure = std::move(f);
}

// Lock held: a thumbnail this run made for a file that did not become a shot
// goes again, unless a shot with that id has it.
void drop_unused_thumbnail(const LibraryState& state, const PreparedFile& p, const fs::path& thumbs) {
  if (!p.wrote_thumbnail) return;
  const std::string id = p.sha256.substr(0, 16);
  if (!find_shot(state.shots, id)) ::unlink((thumbs / (id + ".jpg")).c_str());
}

Record import_record(const PreparedFile& p) {
  Record r;
  r.id = p.sha256.substr(0, 16);
  r.path = p.path;
  r.app = p.label;
  r.source = "import";
  r.sha256 = p.sha256;
  r.width = p.width;
  r.height = p.height;
  r.bytes = p.bytes;
  r.ts = p.ts;
  r.added = now_ms();
  r.ocr = 0;
  return r;
}

unsigned default_workers() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

// The run up to its end; false when a poisoned lock cut it short. `counts`
// holds what was done so far whenever it returns or throws.
bool run_import(EventSink& events, const SharedLibrary& library,
                std::optional<std::vector<Place>> given, const KnownFolders& folders,
                unsigned workers, ImportCounts& counts) {
  fs::path library_dir;
  {
    auto guard = lock_library(library);
    if (!guard) return false;
    library_dir = (*guard)->library;
  }
  const fs::path thumbs = meta_path(library_dir, "thumbs");
  const std::vector<Place> places =
      given ? std::move(*given) : default_import_candidates(library_dir, folders);

  // Collecting: at most kWalkLimit files in all, each path once.
  std::vector<ImportFile> files;
  std::unordered_set<std::string> taken;
  for (const Place& place : places) {
    std::vector<ImportFile> found;
    scan_folder_images(place, found, library_dir);
    for (ImportFile& f : found) {
      if (files.size() >= kWalkLimit) break;
      if (!taken.insert(f.path.native()).second) continue;
      files.push_back(std::move(f));
    }
  }

  {
    auto guard = lock_library(library);
    if (!guard) return false;
    std::erase_if(files, [&](const ImportFile& f) { return is_known_path(**guard, f.path); });
  }
  const std::uint64_t total = files.size();
  counts.found = total;

  Preparer preparer(files, thumbs, workers ? workers : default_workers());
  for (std::size_t i = 0; i < files.size(); ++i) {
    PreparedOrFailure prepared = preparer.take(i);
    if (auto* failed = std::get_if<ImportFailure>(&prepared)) {
      note_failure(counts, std::move(*failed));
    } else {
      PreparedFile& p = std::get<PreparedFile>(prepared);
      std::optional<ShotView> view;
      std::optional<ImportFailure> not_stored;
      {
        auto guard = lock_library(library);
        if (!guard) return false;
        LibraryState& state = **guard;
        // Someone else may have added the picture or the path since the filtering.
        if (!state.shots.has_digest(p.sha256) && !is_known_path(state, p.path)) {
          ImageFingerprint fp = p.fingerprint;
          auto added = add_record(state, import_record(p));
          if (added) {
            (void)store_fingerprints(state, {{added->id, fp}});
            view = std::move(added).value();
          } else {
            not_stored = ImportFailure{ImportFailure::Kind::Store, p.path, added.error()};
          }
        }
        if (!view) drop_unused_thumbnail(state, p, thumbs);
      }
      if (view) {
        (void)emit_shot_event(events, "shot-added", *view);
        ++counts.added;
      }
      if (not_stored) note_failure(counts, std::move(*not_stored));
    }
    if (i % 10 == 0 || i + 1 == total) emit_progress(events, i + 1, total);
  }

  auto guard = lock_library(library);
  if (!guard) return false;
  (*guard)->settings.imported_once = true;
  (void)save_program_settings(**guard);
  return true;
}

}  // namespace

bool import_running() { return g_import_running.load(); }

std::string import_failure_code(const ImportFailure& f) {
  const std::string name = fs::path(f.file).filename().string();
  switch (f.kind) {
    case ImportFailure::Kind::Store: return "ERR:import_store|" + f.detail;
    case ImportFailure::Kind::Read: return "ERR:import_read|" + name + ": " + f.detail;
    case ImportFailure::Kind::Picture: break;
  }
  return "ERR:import_picture|" + name;
}

PreparedOrFailure prepare_import_file(const ImportFile& file, const fs::path& thumbs,
                                      const std::function<bool(const std::string&)>& claim_thumbnail) {
  using Kind = ImportFailure::Kind;
  auto failure = [&](Kind kind, std::string detail) {
    return ImportFailure{kind, file.path.string(), std::move(detail)};
  };
  auto read = read_regular_file(file.path, kMaxImageFileBytes, Links::Follow);
  if (!read) {
    // Something that is no file, or too large to be a picture, is no picture;
    // a file the system could not read is a read failure with its reason.
    if (read.fault.kind != FileFault::Kind::System) return failure(Kind::Picture, read.fault.text());
    return failure(Kind::Read, read.fault.text());
  }
  PreparedFile p;
  p.sha256 = sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(read->bytes.data()),
                                  read->bytes.size()));
  auto picture = decode_image(std::string_view(read->bytes));
  release(read->bytes);
  if (!picture) return failure(Kind::Picture, picture.error());

  const std::string id = p.sha256.substr(0, 16);
  const fs::path thumb = thumbs / (id + ".jpg");
  const bool large = picture->width > kThumbnailBox || picture->height > kThumbnailBox;
  std::optional<Image> fitted;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(thumb, ec)) && claim_thumbnail(id)) {
    fitted = fit_thumbnail(*picture);
    if (auto st = write_fitted_thumbnail(*fitted, thumb); !st) return failure(Kind::Store, st.error());
    p.wrote_thumbnail = true;
  }
  p.fingerprint = (large && fitted) ? image_fingerprint_of_fitted(*fitted) : image_fingerprint(*picture);

  p.path = file.path.string();
  p.label = file.label;
  p.width = picture->width;
  p.height = picture->height;
  p.bytes = read->size;
  p.ts = read->mtime_ns < 0 ? now_ms() : read->mtime_ns / 1'000'000;
  return p;
}

ImportCounts import_loop(EventSink& events, const SharedLibrary& library,
                         std::optional<std::vector<Place>> places, const KnownFolders& folders,
                         unsigned workers) {
  ImportCounts counts;
  try {
    (void)run_import(events, library, std::move(places), folders, workers, counts);
  } catch (...) {
    // A held library lock is poisoned on the way out; the run ends here.
  }
  g_import_running = false;
  emit_done(events, counts);
  return counts;
}

bool start_import(EventSink& events, SharedLibrary library, std::optional<std::vector<Place>> places,
                  KnownFolders folders) {
  if (g_import_running.exchange(true)) return false;
  auto started = start_named_thread(
      "import", [&events, library = std::move(library), places = std::move(places),
                 folders = std::move(folders)]() mutable {
        import_loop(events, library, std::move(places), folders);
      });
  if (!started) {
    g_import_running = false;
    return false;
  }
  return true;
}

}  // namespace mir
