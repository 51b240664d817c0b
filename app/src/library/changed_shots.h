// Writing several changed shots at once, shared by the folder, tag and rule
// commands. Callers compute changed COPIES of records; `write_changed_shots`
// writes each copy's links and row in one transaction and only after COMMIT puts
// the copies in place of the records in memory. On any failure the database is
// rolled back and memory is untouched, so the two never disagree.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "library/state.h"
#include "util/text_hash.h"

namespace mir {

// BEGIN (also for an empty list), links then row of every copy in order, then
// `more` (extra statements of the same change, may be empty), COMMIT. After the
// COMMIT every copy replaces the shot with its id. On failure: the failing
// statement's text; database and memory as before.
Status write_changed_shots(LibraryState& state, std::vector<Record>& changed,
                           const std::function<Status()>& more = {});

// Full lower-case mapping with a memo, for commands that fold many repeated
// texts (tags of every shot) in one go.
class FoldCache {
 public:
  const std::string& fold(std::string_view text);

 private:
  TextMap<std::string> memo_;
};

}  // namespace mir
