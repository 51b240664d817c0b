#include "library/add_shot.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <regex>

#include "common/files.h"
#include "common/time.h"
#include "image/digest.h"
#include "image/encode.h"
#include "image/resample.h"
#include "library/auto_rules.h"
#include "library/paths.h"
#include "library/thumbnails.h"

namespace mir {
namespace fs = std::filesystem;

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

namespace {

Status write_record_rows(LibraryState& state, const Record& record) {
  return with_transaction(state.db, [&]() -> Status {
    if (auto s = save_shot_row(state.db, record); !s) return s;
    if (!record.folders.empty() || !record.tags.empty()) return save_shot_links(state.db, record);
    return {};
  });
}

ShotView join_library(LibraryState& state, Record record) {
  ShotView view = shot_view(state, record);
  state.shots.push_back(std::move(record));
  return view;
}

}  // namespace

Result<ShotView> add_record(LibraryState& state, Record record) {
  if (auto st = write_record_rows(state, record); !st) return std::move(st).take_error();
  return join_library(state, std::move(record));
}

Status store_fingerprints(LibraryState& state,
                          const std::vector<std::pair<std::string, ImageFingerprint>>& items) {
  auto st = with_transaction(state.db, [&]() -> Status {
    for (const auto& [id, fp] : items) {
      auto bytes = fingerprint_bytes(fp);
      auto q = Stmt::prepare(state.db, "INSERT OR REPLACE INTO phash (id, h) VALUES (?1, ?2)");
      if (!q) return std::move(q).take_error();
      q->bind(1, std::string_view(id)).bind_blob(2, bytes.data(), bytes.size());
      if (auto s = q->run(); !s) return s;
    }
    return {};
  });
  if (!st) return st;
  for (const auto& [id, fp] : items) state.fingerprints[id] = fingerprint_bytes(fp);
  return {};
}

namespace {

// Adding runs in three steps. Under the lock the picture is checked and a file
// name is reserved as "<name>.png.part"; without it the PNG is encoded into that
// file with the thumbnail and the fingerprint; under the lock again, after a
// second duplicate test, the row is committed and only then the file takes its
// name. A kill at any point leaves a committed row with its ".part" file, which
// the next start puts in place, or no row, whose ".part" file is removed: a
// complete shot or nothing.
struct PendingShot {
  std::string digest;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::string app, source;
  std::optional<std::string> title;
  std::int64_t now = 0;
  fs::path target, part;
  UniqueFd part_fd;
  // Made outside the lock.
  std::uint64_t bytes = 0;
  ImageFingerprint fingerprint;
  bool thumbnail = false;

  PendingShot(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px, std::string a,
              std::string s, std::optional<std::string> t)
      : digest(sha256_hex(px)), width(w), height(h), pixels(std::move(px)), app(std::move(a)),
        source(std::move(s)), title(std::move(t)) {}
  PendingShot(const PendingShot&) = delete;
  PendingShot& operator=(const PendingShot&) = delete;
  // The reserved file goes unless the shot made it into the library.
  ~PendingShot() {
    if (!part.empty()) ::unlink(part.c_str());
  }
  std::string id() const { return digest.substr(0, 16); }
};

AddShotResult failed(std::string text) {
  AddShotResult r;
  r.kind = AddShotResult::Kind::Failed;
  r.error = std::move(text);
  return r;
}

AddShotResult duplicate() { return AddShotResult{AddShotResult::Kind::Duplicate, {}, {}}; }

// Reserves the first free "<base>.png", "<base>_2.png", ... by creating its
// ".part" file; a name whose picture or ".part" file exists is taken.
Status reserve_shot_name(const fs::path& library, const std::string& base, PendingShot& p) {
  std::error_code ec;
  for (int n = 1;; ++n) {
    fs::path candidate = library / (n == 1 ? base + ".png" : fmt::format("{}_{}.png", base, n));
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    fs::path part = candidate;
    part += ".part";
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return err(os_error_text(errno));
    }
    p.target = std::move(candidate);
    p.part = std::move(part);
    p.part_fd = std::move(fd);
    return {};
  }
}

// Lock held: the duplicate and size tests, the time, the reserved name.
std::optional<AddShotResult> begin_shot(LibraryState& state, PendingShot& p) {
  if (state.shots.has_digest(p.digest)) return duplicate();
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(std::uint64_t{p.width} * 4, std::uint64_t{p.height}, &need) ||
      need > p.pixels.size() || p.width == 0 || p.height == 0)
    return failed(std::string(kDamagedImage));
  p.now = now_ms();
  if (auto st = reserve_shot_name(state.library, format_local_ms(p.now, "%Y-%m-%d_%H-%M-%S"), p); !st)
    return failed(st.error());
  return std::nullopt;
}

// No lock: the PNG into the reserved file (synced), thumbnail and fingerprint.
// The thumbnail and the fingerprint are made beside the PNG: a new shot is
// announced only when all three are done. The PNG goes to the file as its
// bands are done, so a huge picture costs no second picture's worth of memory.
Status encode_shot(const fs::path& library, PendingShot& p) {
  const ImageView picture{p.width, p.height, p.pixels};
  auto side = std::async(std::launch::async, [&] {
    // One fit serves the thumbnail and, for large pictures, the fingerprint.
    Image fitted = fit_thumbnail(picture);
    auto thumb = thumbnail_path(library, p.id());
    p.thumbnail = thumb && write_fitted_thumbnail(fitted, *thumb);
    p.fingerprint = (p.width > 640 || p.height > 640) ? image_fingerprint_of_fitted(fitted)
                                                        : image_fingerprint(picture);
  });
  std::uint64_t written = 0;
  const Status png = encode_png_to(picture, [&](std::string_view bytes) -> Status {
    if (int e = write_all_fd(p.part_fd.get(), bytes)) return err(os_error_text(e));
    written += bytes.size();
    return {};
  });
  side.get();  // before any return: it works on `p`
  if (!png) return png;
  if (::fsync(p.part_fd.get()) != 0) return err(os_error_text(errno));
  if (int e = p.part_fd.close_now()) return err(os_error_text(e));
  p.bytes = written;
  return {};
}

// Lock held: a failed add takes its thumbnail along, unless a shot with this
// id has it.
AddShotResult give_up(LibraryState& state, const PendingShot& p, std::string text) {
  if (p.thumbnail && !find_shot(state.shots, p.id()))
    if (auto thumb = thumbnail_path(state.library, p.id())) ::unlink(thumb->c_str());
  return failed(std::move(text));
}

// Lock held: the second duplicate test, rules, row, file name, memory.
AddShotResult finish_shot(LibraryState& state, PendingShot& p) {
  // Another add of the same picture may have finished while this one encoded.
  if (state.shots.has_digest(p.digest)) return duplicate();
  const std::string id = p.id();

  Record r;
  r.id = id;
  r.path = p.target.string();
  r.app = std::move(p.app);
  r.source = std::move(p.source);
  r.sha256 = p.digest;
  r.width = p.width;
  r.height = p.height;
  r.bytes = p.bytes;
  r.ts = r.added = p.now;
  r.title = std::move(p.title);
  r.ocr = (state.settings.auto_ocr && r.source != "edit") ? 3 : 0;
  if (auto action = apply_rules_to_shot(state, r, std::nullopt, false))
    append_ocr_log(fmt::format("Правила: новий скрін {} → {}", r.id, *action));

  if (auto st = write_record_rows(state, r); !st) return give_up(state, p, st.error());
  if (int e = rename_no_replace(p.part, p.target)) {
    (void)with_transaction(state.db, [&] { return delete_shot_rows(state.db, id); });
    return give_up(state, p, os_error_text(e));
  }
  p.part.clear();  // it is the shot's file now
  AddShotResult out;
  out.kind = AddShotResult::Kind::Added;
  out.view = join_library(state, std::move(r));
  (void)store_fingerprints(state, {{id, p.fingerprint}});
  return out;
}

}  // namespace

AddShotResult add_shot(LibraryState& state, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title) {
  PendingShot p(width, height, std::move(pixels), std::move(app), std::move(source), std::move(title));
  if (auto early = begin_shot(state, p)) return std::move(*early);
  if (auto st = encode_shot(state.library, p); !st) return give_up(state, p, st.error());
  return finish_shot(state, p);
}

AddShotResult add_shot(const SharedLibrary& lib, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title) {
  // The digest needs no lock: the pixels are this call's own.
  PendingShot p(width, height, std::move(pixels), std::move(app), std::move(source), std::move(title));
  fs::path library;
  {
    auto guard = lock_library(lib);
    if (!guard) return failed(guard.error());
    if (auto early = begin_shot(**guard, p)) return std::move(*early);
    library = (*guard)->library;
  }
  const Status encoded = encode_shot(library, p);
  auto guard = lock_library(lib);
  if (!guard) return failed(guard.error());
  if (!encoded) return give_up(**guard, p, encoded.error());
  return finish_shot(**guard, p);
}

void finish_interrupted_adds(LibraryState& state) {
  static const std::regex own_part(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.png\.part)");
  std::size_t restored = 0, removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(state.library, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!std::regex_match(name, own_part)) continue;
    fs::path target = it->path();
    target.replace_extension();  // drops ".part"
    std::error_code e;
    // A committed row whose file had not taken its name yet: the ".part" file
    // was complete and synced before the commit.
    if (state.shots.has_path(target.native()) && !fs::exists(fs::symlink_status(target, e))) {
      if (::rename(it->path().c_str(), target.c_str()) == 0) ++restored;
      continue;
    }
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  if (restored + removed > 0)
    append_ocr_log(fmt::format("Перервані додавання: знімків завершено {}, незавершених файлів прибрано {}",
                               restored, removed));
}

}  // namespace mir
