/*
 * One spare string behind a mutex carries capacity from answer to answer: taking swaps it out
 * empty, and handing back keeps the larger capacity.
 */
#include "util/answer_buffer.h"

#include <mutex>

namespace mir {

namespace {

std::mutex spare_mutex;
std::string spare;

}  // namespace

std::string take_answer_buffer() {
  std::string out;
  {
    std::lock_guard lock(spare_mutex);
    out.swap(spare);
  }
  out.clear();
  return out;
}

void hand_back_answer_buffer(std::string text) {
  if (text.capacity() > kKeptAnswerBytes) return;  // freed here, off the lock
  std::lock_guard lock(spare_mutex);
  if (text.capacity() > spare.capacity()) spare.swap(text);
}

}  // namespace mir
