#include "blur/held_picture.h"

#include <sys/stat.h>

#include "image/decode.h"

namespace mir {

std::optional<HeldBlurPicture::Stamp> HeldBlurPicture::stamp_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

void HeldBlurPicture::prepare(std::string id, const std::filesystem::path& path) {
  // Taken before the decode: a file changed while it is read then no longer matches.
  const auto stamp = stamp_of(path);
  if (!stamp) {
    release(id);
    return;
  }
  std::promise<std::optional<Image>> decoded;
  {
    std::lock_guard lock(mutex_);
    slot_ = Slot{std::move(id), path, *stamp, decoded.get_future()};
  }
  std::optional<Image> picture;
  try {
    if (auto image = decode_image_file(path)) picture = std::move(image).value();
  } catch (const std::bad_alloc&) {
    // held as nothing: the save decodes the file itself
  }
  // The slot may have been dropped or replaced meanwhile: the picture then
  // goes with the last owner of the shared state.
  decoded.set_value(std::move(picture));
}

std::optional<Image> HeldBlurPicture::take(std::string_view id, const std::filesystem::path& path) {
  std::optional<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    if (!slot_ || slot_->id != id || slot_->path != path) return std::nullopt;
    slot = std::move(slot_);
    slot_.reset();
  }
  std::optional<Image> picture;
  try {
    picture = slot->picture.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the decode ended abnormally: the save decodes the file itself
  }
  if (!picture || stamp_of(path) != slot->stamp) return std::nullopt;
  return picture;
}

void HeldBlurPicture::release(std::string_view id) {
  std::optional<Slot> dropped;  // freed outside the lock
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->id == id) {
    dropped = std::move(slot_);
    slot_.reset();
  }
}

}  // namespace mir
