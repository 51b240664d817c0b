#include "util/answer_buffer.h"

#include <gtest/gtest.h>

namespace mir::test {
namespace {

std::string text_of(std::size_t bytes) { return std::string(bytes, 'x'); }

TEST(AnswerBuffer, SmallAnswersAreWrittenIntoTheLastOnesMemoryLargeOnesAreFreed) {
  (void)take_answer_buffer();  // whatever an earlier test left

  hand_back_answer_buffer(text_of(kKeptAnswerBytes / 2));
  std::string again = take_answer_buffer();
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kKeptAnswerBytes / 2);

  // The larger of two is kept; a text above the limit is not, and does not
  // push out the one kept.
  hand_back_answer_buffer(text_of(1000));
  hand_back_answer_buffer(std::move(again));
  hand_back_answer_buffer(text_of(kKeptAnswerBytes + 1));
  std::string next = take_answer_buffer();
  EXPECT_GE(next.capacity(), kKeptAnswerBytes / 2);
  EXPECT_LE(next.capacity(), kKeptAnswerBytes);

  hand_back_answer_buffer(text_of(4 * kKeptAnswerBytes));
  EXPECT_LT(take_answer_buffer().capacity(), kKeptAnswerBytes);
}

}  // namespace
}  // namespace mir::test
