// One JPEG thumbnail per shot: <library>/.mirelanta/thumbs/<id>.jpg, fitted into
// 640 × 640, quality 75, alpha dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace mir {

struct ImageView;
struct LibraryState;
struct Record;

// An id that is not 16 hexadecimal characters is refused, so nothing is ever
// written or deleted outside `thumbs`. The program makes lower-case ids; libraries
// imported from the old index may carry upper-case ones, which name their
// thumbnails as they stand.
bool is_shot_id(std::string_view id);
Result<std::filesystem::path> thumbnail_path(const std::filesystem::path& library,
                                             std::string_view id);

// Writes "<id>.<thread>.part" beside the target, then renames it (creating
// `thumbs` when lost).
Status write_thumbnail(const ImageView& picture, const std::filesystem::path& thumb);
// The same for a picture already fitted into 640 × 640.
Status write_fitted_thumbnail(const ImageView& fitted, const std::filesystem::path& thumb);

// Decodes the shot's image file and writes its thumbnail.
Status remake_thumbnail(const std::filesystem::path& library, const Record& r);

// What a cut-short write or add left in `thumbs`: "*.part" files and "<id>.jpg"
// files whose id no shot has (an import or an add writes the thumbnail before
// the row). Only regular files last changed well before `made_before_ms` (two
// seconds, for coarse file stamps) go: a newer one may belong to an add in
// flight. One read of the folder; answers how many files went.
std::size_t remove_stray_thumbnails(const LibraryState& state, std::int64_t made_before_ms);

}  // namespace mir
