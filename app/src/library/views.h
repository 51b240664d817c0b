// What the page sees of a shot: `ShotView`, the record plus values derived at the
// moment of building (thumbnail path, days left, trash days left, clean-up mark,
// receipt guard); the keep-time tests the maintenance thread shares; the shot list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_out.h"
#include "common/result.h"
#include "library/state.h"

namespace mir {

class EventSink;

inline constexpr std::int64_t kTrashKeepMs = 2'592'000'000;  // 30 days

struct ShotView {
  std::string id;
  std::string path;
  std::string thumb;
  std::string app;
  std::string source;
  std::int64_t ts = 0;
  std::int64_t added = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  bool pinned = false;
  std::optional<std::int64_t> trashed;
  std::optional<std::int64_t> days_left;
  std::optional<std::int64_t> trash_left;
  bool cleanup = false;
  std::int64_t ocr = 0;
  std::optional<std::string> title;
  bool has_text = false;
  bool receipt = false;
  bool receipt_user = false;
  bool guarded = false;
  bool error = false;
  std::optional<std::string> text_file;
  std::optional<std::string> ocr_error;
  std::vector<std::int64_t> folders;
  std::vector<std::string> tags;
};

bool effective_receipt(const Record& r);

// The values a view derives from the record at the moment of building.
struct ViewExtras {
  std::string thumb;
  std::optional<std::int64_t> days_left;
  std::optional<std::int64_t> trash_left;
  bool cleanup = false;
  bool receipt = false;
  bool receipt_user = false;
  bool guarded = false;
};
ViewExtras view_extras(const LibraryState& state, const Record& r, std::int64_t now);

// The values of a view that change with the time or the settings alone, while
// the record stays as it is.
struct ViewTimes {
  std::optional<std::int64_t> days_left;
  std::optional<std::int64_t> trash_left;
  bool cleanup = false;
  bool guarded = false;
};
ViewTimes view_times(const LibraryState& state, const Record& r, std::int64_t now);

ShotView shot_view(const LibraryState& state, const Record& r, std::int64_t now);
ShotView shot_view(const LibraryState& state, const Record& r);

void serialize_bytes_field(JsonOut& out, std::uint64_t bytes);
void serialize_shot_view(const ShotView& v, JsonOut& out);
std::string shot_view_json(const ShotView& v);

bool is_expired(const LibraryState& state, const Record& r, std::int64_t now);
bool is_cleanup_candidate(const LibraryState& state, const Record& r, std::int64_t now);

// Remakes a missing thumbnail; the application may hand the work elsewhere.
class ThumbnailRemaker {
 public:
  virtual ~ThumbnailRemaker() = default;
  virtual void remake(const LibraryState& state, const Record& r) = 0;
};
// Decodes the picture and writes its thumbnail right away.
class InlineThumbnailRemaker : public ThumbnailRemaker {
 public:
  void remake(const LibraryState& state, const Record& r) override;
};

// Every shot whose image file exists (trashed ones too), newest ts first, stable.
// A missing thumbnail is handed to `remaker` and the shot is listed all the same.
std::vector<ShotView> list_shot_views(const LibraryState& state, std::int64_t now,
                                      ThumbnailRemaker& remaker);
std::vector<ShotView> list_shot_views(const LibraryState& state);

// The views as one JSON array, built in one pass into one buffer.
std::string shot_views_json(const std::vector<ShotView>& views);
// What `list_shot_views` lists, written straight from the records as one JSON
// array: no view objects are built for a large library.
std::string shot_list_json(const LibraryState& state, std::int64_t now, ThumbnailRemaker& remaker);

// "shot-added" / "shot-updated" to every window. Call after releasing the lock.
Status emit_shot_event(EventSink& sink, std::string_view event, const ShotView& view);

}  // namespace mir
