// Command `blur_region`: a blurred copy of a shot becomes a new shot of source
// "edit" beside it; the shot itself never changes. The library lock is held
// only to look the shot up and to add the copy, not while the picture is
// decoded, blurred and encoded.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "blur/area.h"
#include "blur/held_picture.h"
#include "common/result.h"
#include "image/image.h"
#include "library/state.h"
#include "library/views.h"

namespace mir {

class EventSink;

inline constexpr std::string_view kBlurNoArea = "ERR:blur_area";
inline constexpr std::string_view kBlurExists = "ERR:blur_exists";

struct BlurredPicture {
  Image picture;
  unsigned accepted = 0;  // areas that covered at least 3 × 3 pixels
};

// Decodes the file ("ERR:blur|<decoder's text>" when it cannot) and blurs the
// areas in order.
Result<BlurredPicture> blur_areas_task(const std::filesystem::path& path, std::span<const Area> areas);

// Answers the new shot's view and emits "shot-added" with it once it is stored.
// The shot's picture is taken from `held` when it was decoded there ahead.
Result<ShotView> blur_region(const SharedLibrary& lib, EventSink& sink, std::string_view id,
                             std::span<const Area> areas, HeldBlurPicture* held = nullptr);

// Command `blur_prepare`: the editor opened on the shot; its picture is decoded
// into `held` (off the lock) for the save to come. "ERR:not_found" for no shot.
Status blur_prepare(const SharedLibrary& lib, HeldBlurPicture& held, std::string_view id);

}  // namespace mir
