// Memory for large answers that are written again and again (the shot list of a
// large library, tens of megabytes). Whoever has sent such an answer hands its
// text back, and the next one is written into the same memory: faulting in
// fresh pages costs more than writing the text.
#pragma once

#include <string>

namespace mir {

// An empty string, with the capacity of the last text handed back if any.
std::string take_answer_buffer();
// Keeps the text's memory for the next `take_answer_buffer` (one is kept: the
// larger). May be called on any thread.
void hand_back_answer_buffer(std::string text);

}  // namespace mir
