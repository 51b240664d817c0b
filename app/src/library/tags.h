// Tags: short free texts on shots, without a table of their own. A tag exists
// while a shot carries it; two texts equal ignoring case (full lower-case mapping
// of both, then bytes) are one tag, stored in the first written form met. A shot
// never carries two forms of one tag through these commands. Every command takes
// the library lock itself and changes memory only after its transaction committed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "library/state.h"

namespace mir {

inline constexpr std::size_t kTagLimit = 40;

// Leading "#" signs dropped, then `clamp_name` 40; empty → "ERR:tag_name".
Result<std::string> normalize_tag(std::string_view text);

// The written form to store for `tag`: the first tag equal to it ignoring case
// (shots in list order, trash included, their tags in order), else `tag`.
std::string canonical_tag(const ShotList& shots, std::string_view tag);

struct TagSummary {
  std::string name;         // first written form met
  std::uint64_t count = 0;  // times it stands on shots outside the trash
  bool operator==(const TagSummary&) const = default;
};

OrderedJson tag_summary_json(const TagSummary& t);
OrderedJson tag_summaries_json(const std::vector<TagSummary>& list);

// Grouped ignoring case, sorted by the lower-cased text's bytes (code point order).
std::vector<TagSummary> tag_summaries(const ShotList& shots);

// Removes every form of `tag` (used as given) from the listed shots, lock held by
// the caller. A shot left without tags, folders and pin gets `added` = now.
Result<std::uint64_t> remove_tag_from_shots(LibraryState& state,
                                            const std::vector<std::string>& ids,
                                            std::string_view tag, std::int64_t now);

// Page commands.
Result<std::vector<TagSummary>> list_tags(const SharedLibrary& lib);
// Answers the stored form. A shot in the trash leaves the trash.
Result<std::string> add_tag(const SharedLibrary& lib, const std::vector<std::string>& ids,
                            std::string_view tag);
Result<std::uint64_t> remove_tag(const SharedLibrary& lib, const std::vector<std::string>& ids,
                                 std::string_view tag, std::int64_t now = now_ms());
// Merges onto an existing other form of the new name; rules naming `old` follow
// (rules.json rewritten when one changed). Answers the stored form.
Result<std::string> rename_tag(const SharedLibrary& lib, std::string_view old,
                               std::string_view name);
// From every shot, trash included; rules keep the tag.
Result<std::uint64_t> delete_tag(const SharedLibrary& lib, std::string_view tag,
                                 std::int64_t now = now_ms());

}  // namespace mir
