// Folders: named, coloured groups of shots. The folder list lives in
// `LibraryState::folders` (load order, new folders appended) and in table
// `folders`; a shot's membership in `Record::folders` and `shot_folders`.
// Names are `clamp_name`d to 60 characters and unique ignoring case (full
// lower-case mapping of both, then bytes). Every command takes the library lock
// itself, answers "poisoned lock: ..." when it cannot, and changes memory only
// after its transaction committed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "library/state.h"

namespace mir {

inline constexpr std::size_t kFolderNameLimit = 60;

inline constexpr std::array<std::string_view, 9> kFolderPalette = {
    "#3c78d8", "#038387", "#107c10", "#c19c00", "#ca5010",
    "#d13438", "#c239b3", "#8764b8", "#69797e"};

// Byte for byte one of the nine palette texts (capital digits do not count).
bool is_palette_color(std::string_view color);

// True when a folder other than `skip` has `name`, ignoring case.
bool folder_name_taken(const std::vector<Folder>& folders, std::string_view name,
                       std::optional<std::int64_t> skip);

struct FolderSummary {
  std::int64_t id = 0;
  std::string name;
  std::string color;
  std::uint64_t count = 0;  // shots in it, not in the trash, whose file exists
  bool operator==(const FolderSummary&) const = default;
};

OrderedJson folder_summary_json(const FolderSummary& f);
OrderedJson folder_summaries_json(const std::vector<FolderSummary>& list);

// One summary per folder in list order; tests the image files on disk.
std::vector<FolderSummary> folder_summaries(const LibraryState& state);

// Takes `folder` out of the listed shots (lock held by the caller). A shot left
// without folders, tags and pin gets `added` = now. Answers the changed count.
Result<std::uint64_t> unlink_folder(LibraryState& state, const std::vector<std::string>& ids,
                                    std::int64_t folder, std::int64_t now);

// Page commands.
Result<std::vector<FolderSummary>> list_folders(const SharedLibrary& lib);
// "ERR:folder_name", "ERR:folder_exists|<name>"; a colour outside the palette
// is replaced by the palette colour at (folder count mod 9).
Result<FolderSummary> create_folder(const SharedLibrary& lib, std::string_view name,
                                    std::string_view color, std::int64_t now = now_ms());
// Null answer: an unknown id changes nothing and succeeds.
Status rename_folder(const SharedLibrary& lib, std::int64_t id, std::string_view name);
// A colour outside the palette changes nothing and succeeds.
Status set_folder_color(const SharedLibrary& lib, std::int64_t id, std::string_view color);
// Unlinks every shot (trash included) and deletes the row in one transaction;
// then clears the folder from the rules (a rule left without action is switched
// off) and rewrites rules.json when a rule changed. Answers the unlinked count.
Result<std::uint64_t> delete_folder(const SharedLibrary& lib, std::int64_t id,
                                    std::int64_t now = now_ms());
// "ERR:not_found" for an unknown folder. A shot in the trash leaves the trash.
Result<std::uint64_t> add_to_folder(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                    std::int64_t folder);
Result<std::uint64_t> remove_from_folder(const SharedLibrary& lib,
                                         const std::vector<std::string>& ids, std::int64_t folder,
                                         std::int64_t now = now_ms());

}  // namespace mir
