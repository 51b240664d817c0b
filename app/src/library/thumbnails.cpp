#include "library/thumbnails.h"

#include <unistd.h>

#include <string>

#include "common/files.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/resample.h"
#include "library/paths.h"
#include "library/record.h"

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

}  // namespace mir
