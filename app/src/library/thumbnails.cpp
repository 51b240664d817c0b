/*
 * Derives thumbnail paths from checked shot ids, writes JPEG thumbnails and remakes one from the
 * shot's image file. It also clears leftovers from the `thumbs` folder. Every write goes through
 * `store_thumbnail`, which makes the folder when needed and moves a per-thread temporary file into
 * place.
 */
#include "library/thumbnails.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/resample.h"
#include "library/paths.h"
#include "library/record.h"
#include "library/state.h"
#include "util/dir_index.h"

namespace mir {
namespace fs = std::filesystem;

bool is_shot_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

Result<fs::path> thumbnail_path(const fs::path& library, std::string_view id) {
  if (!is_shot_id(id)) return err("invalid shot id");
  return meta_path(library, "thumbs") / (std::string(id) + ".jpg");
}

namespace {

Status store_thumbnail(Result<std::string> jpeg, const fs::path& thumb) {
  // An encoding failure is passed on before any folder is made.
  if (!jpeg) return std::move(jpeg).take_error();
  if (auto st = make_private_dirs(thumb.parent_path()); !st) return st;
  // Named after the writing thread: two writers of one thumbnail (a new shot and
  // the worker that remakes lost ones) never share a temporary file.
  fs::path part = thumb;
  part.replace_extension(std::to_string(::gettid()) + ".part");
  return write_file_via(part, thumb, *jpeg);
}

}  // namespace

Status write_thumbnail(const ImageView& picture, const fs::path& thumb) {
  return store_thumbnail(thumbnail_jpeg(picture), thumb);
}

Status write_fitted_thumbnail(const ImageView& fitted, const fs::path& thumb) {
  return store_thumbnail(encode_jpeg(fitted), thumb);
}

Status remake_thumbnail(const fs::path& library, const Record& r) {
  auto thumb = thumbnail_path(library, r.id);
  if (!thumb) return std::move(thumb).take_error();
  auto picture = decode_image_file(r.path);
  if (!picture) return std::move(picture).take_error();
  return write_thumbnail(picture->view(), *thumb);
}

std::size_t remove_stray_thumbnails(const LibraryState& state, std::int64_t made_before_ms) {
  const fs::path dir = meta_path(state.library, "thumbs");
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  // A missing or unreadable `thumbs` folder means nothing to remove.
  if (!folder) return 0;
  const int dir_fd = ::dirfd(folder.get());
  // File stamps come from a coarse clock: a file written just after the limit
  // may carry a stamp just before it.
  const std::int64_t limit_ns = made_before_ms * 1'000'000 - DirIndex::kSettleNs;
  std::vector<std::string> stray;
  while (const dirent* e = ::readdir(folder.get())) {
    const std::string_view name = e->d_name;
    // A ".part" file is a candidate whatever its name. Any other file must be "<valid id>.jpg"
    // whose id no shot in `state.shots` has.
    if (!name.ends_with(".part")) {
      constexpr std::string_view jpg = ".jpg";
      if (!name.ends_with(jpg)) continue;
      const std::string_view id = name.substr(0, name.size() - jpg.size());
      if (!is_shot_id(id) || find_shot(state.shots, id)) continue;
    }
    struct stat st{};
    // The entry itself is checked, not a link target, so symlinks, folders and other non-regular
    // entries are kept.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t changed_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (changed_ns >= limit_ns) continue;
    stray.emplace_back(name);
  }
  std::size_t removed = 0;
  // Names are gathered first and unlinked after the scan, so removing entries does not disturb the
  // `readdir` walk. Only successful unlinks are counted.
  for (const std::string& name : stray) removed += ::unlinkat(dir_fd, name.c_str(), 0) == 0;
  return removed;
}

}  // namespace mir
