// The page commands that act on shots named by id, and on the library folder.
// State changes are made on copies, written in one transaction, and put in memory
// only after COMMIT: a failed write answers its text and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "library/state.h"
#include "library/views.h"

namespace mir {

class FileScope;
class Launcher;

// The undo record of `restore_state` (also what `remove_copies` answers).
struct ShotState {
  std::string id;
  bool pinned = false;
  std::optional<std::int64_t> trashed;
  std::int64_t added = 0;
  bool operator==(const ShotState&) const = default;
};
Result<ShotState> read_shot_state(const OrderedJson& v);
OrderedJson shot_state_json(const ShotState& s);

// `list_shots` answers the JSON array text of every listed shot's view. Missing
// thumbnails go to `remaker` (the application's background worker).
Result<std::string> list_shots(const SharedLibrary& lib, ThumbnailRemaker& remaker);
Result<std::string> list_shots(const SharedLibrary& lib);
// `list_shot_table` answers the same shots in columns (library/shot_table.h):
// the page's own listing; with `first`, only the first that many of them.
Result<std::string> list_shot_table(const SharedLibrary& lib, ThumbnailRemaker& remaker,
                                    std::optional<std::size_t> first = std::nullopt);
Result<std::string> library_dir(const SharedLibrary& lib);
Status open_library_folder(const SharedLibrary& lib, Launcher& launcher);

Result<std::uint64_t> set_pinned(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                 bool pinned);
Result<std::uint64_t> trash_shots(const SharedLibrary& lib, const std::vector<std::string>& ids);
Result<std::uint64_t> restore_shots(const SharedLibrary& lib, const std::vector<std::string>& ids);
Result<std::uint64_t> untrash_shots(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                    const std::vector<std::string>& pinned);
Result<std::uint64_t> keep_shots(const SharedLibrary& lib, const std::vector<std::string>& ids);
Result<std::uint64_t> restore_state(const SharedLibrary& lib, const std::vector<ShotState>& items);
// The new view, or nullopt when no shot has the id.
Result<std::optional<ShotView>> rename_shot(const SharedLibrary& lib, std::string_view id,
                                            std::string_view title);

Status open_shot(const SharedLibrary& lib, Launcher& launcher, std::string_view id);
Status reveal_shot(const SharedLibrary& lib, Launcher& launcher, std::string_view id);
Result<std::string> full_image(const SharedLibrary& lib, FileScope& scope, std::string_view id);

// The work of `trash_shots`, with the lock held: trashed = now, unpinned.
Result<std::uint64_t> move_to_trash(LibraryState& state, const std::vector<std::string>& ids,
                                    std::int64_t now);

}  // namespace mir
