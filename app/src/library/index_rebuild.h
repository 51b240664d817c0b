// Realigning the text index of a library an older version made, beside the
// open program (library/text_index.h): the window, search and the recognition
// queue work meanwhile; search answers from the old index, which holds every
// text, until the aligned one replaces it.
#pragma once

#include <cstdint>
#include <functional>

#include "library/state.h"
#include "library/text_index.h"

namespace mir {

// Texts copied per step: the lock is held for tens of milliseconds at a time
// (texts of 300 words: 0.15 s a step at load 40).
inline constexpr std::int64_t kRealignRows = 500;

// Steps until nothing is left (at once when nothing is), then sweeps the rows
// of shots that are gone (record.h). Logs the start, the end and a failure;
// `progress` sees every step. Returns false when it stopped on a failure or a
// poisoned lock (the next start goes on from where it stopped).
bool realign_text_index_beside(const SharedLibrary& lib, std::int64_t rows = kRealignRows,
                               const std::function<void(const RealignStep&)>& progress = {});

}  // namespace mir
