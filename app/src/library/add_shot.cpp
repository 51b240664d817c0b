#include "library/add_shot.h"

#include <fmt/format.h>

#include <filesystem>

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

Result<ShotView> add_record(LibraryState& state, Record record) {
  auto st = with_transaction(state.db, [&]() -> Status {
    if (auto s = save_shot_row(state.db, record); !s) return s;
    if (!record.folders.empty() || !record.tags.empty()) return save_shot_links(state.db, record);
    return {};
  });
  if (!st) return std::move(st).take_error();
  state.digests.insert(record.sha256);
  state.paths.insert(record.path);
  ShotView view = shot_view(state, record);
  state.shots.push_back(std::move(record));
  return view;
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

AddShotResult failed(std::string text) {
  AddShotResult r;
  r.kind = AddShotResult::Kind::Failed;
  r.error = std::move(text);
  return r;
}

// The first free "<base>.png", "<base>_2.png", ... in the library folder.
fs::path free_shot_name(const fs::path& library, const std::string& base) {
  fs::path candidate = library / (base + ".png");
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = library / fmt::format("{}_{}.png", base, n);
  }
  return candidate;
}

// Files this call wrote, removed again when the shot does not make it into the
// library, so a failed add leaves nothing behind to be mistaken for a shot.
struct WrittenFiles {
  std::vector<fs::path> paths;
  bool keep = false;
  ~WrittenFiles() {
    if (keep) return;
    std::error_code ec;
    for (const auto& p : paths) fs::remove(p, ec);
  }
};

}  // namespace

AddShotResult add_shot(LibraryState& state, std::uint32_t width, std::uint32_t height,
                       std::vector<std::uint8_t> pixels, std::string app, std::string source,
                       std::optional<std::string> title) {
  std::string digest = sha256_hex(pixels);
  if (state.digests.contains(digest)) return AddShotResult{AddShotResult::Kind::Duplicate, {}, {}};

  std::uint64_t need = 0;
  if (__builtin_mul_overflow(std::uint64_t{width} * 4, std::uint64_t{height}, &need) ||
      need > pixels.size() || width == 0 || height == 0)
    return failed(std::string(kDamagedImage));
  ImageView picture{width, height, pixels};

  std::int64_t now = now_ms();
  fs::path target = free_shot_name(state.library, format_local_ms(now, "%Y-%m-%d_%H-%M-%S"));
  fs::path part = target;
  part.replace_extension("png.part");

  WrittenFiles written;
  auto png = encode_png(picture);
  if (!png) return failed(png.error());
  written.paths.push_back(part);
  if (auto st = write_file_via(part, target, *png); !st) return failed(st.error());
  written.paths.push_back(target);

  std::string id = digest.substr(0, 16);
  // One fit serves the thumbnail and, for large pictures, the fingerprint.
  Image fitted = fit_thumbnail(picture);
  auto thumb = thumbnail_path(state.library, id);
  if (thumb && write_fitted_thumbnail(fitted, *thumb)) written.paths.push_back(*thumb);
  ImageFingerprint fp = (width > 640 || height > 640) ? image_fingerprint_of_fitted(fitted)
                                                        : image_fingerprint(picture);

  std::error_code ec;
  auto size = fs::file_size(target, ec);

  Record r;
  r.id = id;
  r.path = target.string();
  r.app = std::move(app);
  r.source = std::move(source);
  r.sha256 = digest;
  r.width = width;
  r.height = height;
  r.bytes = ec ? 0 : size;
  r.ts = r.added = now;
  r.title = std::move(title);
  r.ocr = (state.settings.auto_ocr && r.source != "edit") ? 3 : 0;

  if (auto action = apply_rules_to_shot(state, r, std::nullopt, false))
    append_ocr_log(fmt::format("Правила: новий скрін {} → {}", r.id, *action));

  auto view = add_record(state, std::move(r));
  if (!view) return failed(view.error());
  written.keep = true;
  (void)store_fingerprints(state, {{id, fp}});
  AddShotResult out;
  out.kind = AddShotResult::Kind::Added;
  out.view = std::move(view).value();
  return out;
}

}  // namespace mir
