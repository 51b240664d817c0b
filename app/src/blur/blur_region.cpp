/*
 * Makes a blurred copy of a stored shot and adds it to the library as a new shot. blur_region
 * first copies the shot's id, path, app and title out under the library lock through
 * look_up_source. It then uses a picture decoded ahead by blur_prepare into HeldBlurPicture if one
 * matches the id and path; otherwise blur_areas_task decodes the file. After blurring, add_shot
 * stores the copy, and a "shot-added" event carries its view.
 */
#include "blur/blur_region.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "blur/mosaic.h"
#include "image/decode.h"
#include "library/add_shot.h"
#include "library/paths.h"
#include "platform/event_sink.h"

namespace mir {

namespace {

BlurredPicture blur_decoded(Image picture, std::span<const Area> areas) {
  BlurredPicture out;
  out.picture = std::move(picture);
  out.accepted = blur_areas(out.picture, areas);
  return out;
}

}  // namespace

Result<BlurredPicture> blur_areas_task(const std::filesystem::path& path, std::span<const Area> areas) {
  auto picture = decode_image_file(path);
  // A decode failure comes back as "ERR:blur|" followed by the decoder's own text.
  if (!picture) return err(fmt::format("ERR:blur|{}", picture.error()));
  return blur_decoded(std::move(picture).value(), areas);
}

namespace {

// What the copy is made from, read under the lock and used without it.
struct BlurSource {
  std::string id, path, app;
  std::optional<std::string> title;
};

Result<BlurSource> look_up_source(const SharedLibrary& lib, std::string_view id) {
  auto guard = lock_library(lib);
  if (!guard) return std::move(guard).take_error();
  const Record* r = find_shot((*guard)->shots, id);
  if (!r) return not_found_error();
  // The fields are copied out, so the guard is released when this returns and nothing later holds
  // the lock.
  return BlurSource{r->id.str(), r->path, r->app, r->title};
}

}  // namespace

Status blur_prepare(const SharedLibrary& lib, HeldBlurPicture& held, std::string_view id) {
  auto source = look_up_source(lib, id);
  if (!source) return std::move(source).take_error();
  // prepare decodes on this thread; the library lock was already released inside look_up_source.
  held.prepare(std::move(source->id), source->path);
  return {};
}

Result<ShotView> blur_region(const SharedLibrary& lib, EventSink& sink, std::string_view id,
                             std::span<const Area> areas, HeldBlurPicture* held) {
  auto source = look_up_source(lib, id);
  if (!source) return std::move(source).take_error();
  auto& [source_id, path, app, title] = *source;

  // take gives a picture only when the held slot is for this id and path and the file still
  // matches its stamp. Any mismatch yields nullopt, and the file is decoded again.
  std::optional<Image> decoded = held ? held->take(source_id, path) : std::nullopt;
  auto blurred = decoded ? Result<BlurredPicture>(blur_decoded(std::move(*decoded), areas))
                         : blur_areas_task(path, areas);
  if (!blurred) return std::move(blurred).take_error();
  // When no area reaches 3 × 3 pixels, nothing is stored and the answer is kBlurNoArea.
  if (blurred->accepted == 0) return err(std::string(kBlurNoArea));
  const unsigned accepted = blurred->accepted;
  Image& picture = blurred->picture;

  // Takes the lock itself, and not while the copy is encoded.
  AddShotResult added = add_shot(lib, picture.width, picture.height, std::move(picture.pixels), std::move(app),
                                 "edit", std::move(title));
  switch (added.kind) {
    case AddShotResult::Kind::Duplicate:
      return err(std::string(kBlurExists));
    case AddShotResult::Kind::Failed:
      return err(std::move(added.error));
    case AddShotResult::Kind::Added:
      break;
  }
  ShotView view = std::move(*added.view);
  append_ocr_log(fmt::format("Розмиття: скрін {} → копія {} ({} ділянок)", source_id, view.id, accepted));
  // The copy alone is new: the windows add it to their lists, where a
  // "library-changed" would have them read a large library again.
  (void)emit_shot_event(sink, "shot-added", view);
  return view;
}

}  // namespace mir
