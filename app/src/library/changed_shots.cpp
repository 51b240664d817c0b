/*
 * Writes changed record copies inside one transaction and puts them into memory only after it
 * commits; also memoises full lower-case folding of repeated texts.
 */
#include "library/changed_shots.h"

#include "common/unicode.h"

namespace mir {

Status write_changed_shots(LibraryState& state, std::vector<Record>& changed,
                           const std::function<Status()>& more) {
  auto st = with_transaction(state.db, [&]() -> Status {
    ShotWriter writer(state.db);
    for (const Record& r : changed) {
      if (auto s = writer.save_links(r); !s) return s;
      if (auto s = writer.save_row(r); !s) return s;
    }
    if (more) return more();
    return {};
  });
  if (!st) return st;
  // Reached only after COMMIT; a copy whose id is no longer among the shots is dropped, and every
  // moved-from copy is cleared.
  for (Record& r : changed) {
    if (Record* target = state.shots.find(r.id)) *target = std::move(r);
  }
  changed.clear();
  return {};
}

const std::string& FoldCache::fold(std::string_view text) {
  auto it = memo_.find(text);
  if (it == memo_.end()) it = memo_.emplace(std::string(text), lower_full(text)).first;
  return it->second;
}

}  // namespace mir
