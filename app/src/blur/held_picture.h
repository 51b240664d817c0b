// The picture of the shot open in the blur editor, decoded while the user
// marks areas, so that saving the copy only blurs and stores it. One picture at
// a time; it serves one save and is dropped when the editor closes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "image/image.h"

namespace mir {

class HeldBlurPicture {
 public:
  // Decodes the file on the calling thread and holds the picture for `id`,
  // in place of any other. A file that cannot be decoded holds nothing: the
  // save then decodes it itself and reports why it cannot.
  void prepare(std::string id, const std::filesystem::path& path);

  // The picture held for `id` from `path`, waiting for a decode under way, as
  // long as the file is still the one decoded; nothing otherwise. It is given
  // up: a second save decodes the file again.
  std::optional<Image> take(std::string_view id, const std::filesystem::path& path);

  // Drops the picture held for `id`, if it is that shot's.
  void release(std::string_view id);

 private:
  // What tells a file apart from the one decoded: replaced, rewritten or resized.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::timespec mtime{};
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  static std::optional<Stamp> stamp_of(const std::filesystem::path& path);

  struct Slot {
    std::string id;
    std::filesystem::path path;
    Stamp stamp;
    std::future<std::optional<Image>> picture;
  };
  std::mutex mutex_;
  std::optional<Slot> slot_;
};

}  // namespace mir
