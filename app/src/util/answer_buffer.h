// Memory for large answers that are written again and again (the shot list of a
// large library, tens of megabytes). Whoever has sent such an answer hands its
// text back, and the next one is written into the same memory: faulting in
// fresh pages costs more than writing the text. Only up to kKeptAnswerBytes is
// kept: the whole list of a large library goes back to the system once sent,
// so an idle program does not hold its last listing (faulting its pages in
// again costs a few milliseconds of the hundreds the listing takes).
#pragma once

#include <cstddef>
#include <string>

namespace mir {

inline constexpr std::size_t kKeptAnswerBytes = std::size_t{4} << 20;

// An empty string, with the capacity of the last text handed back if any.
std::string take_answer_buffer();
// Keeps the text's memory for the next `take_answer_buffer` (one is kept: the
// larger, up to kKeptAnswerBytes). May be called on any thread.
void hand_back_answer_buffer(std::string text);

}  // namespace mir
