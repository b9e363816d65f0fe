/*
 * Checks the timing an answer carries: seconds become whole milliseconds, of builds the "timing"
 * object from a fixed clock, merged adds it to a body, and parseDrawnFrom reads the source word.
 */
#include "phone/AnswerStamps.hpp"
#include "support/FixedClock.hpp"

#include <gtest/gtest.h>

namespace vellacort::phone {
namespace {

// Halves go away from zero: 0.0625 seconds is 62.5 milliseconds and gives 63, and its negative
// gives -63.
TEST(AnswerStampsTest, RoundsToTheNearestMillisecond) {
  const struct {
    double seconds;
    std::int64_t millis;
  } kCases[] = {{2.25, 2250}, {2.9996, 3000}, {0.0625, 63}, {-0.0625, -63}, {1'700'000'000.1234, 1'700'000'000'123}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.millis, AnswerStamps::milliseconds(c.seconds));
  }
}

TEST(AnswerStampsTest, StampsThePostingAndTheDrawing) {
  const FixedClock clock(1'700'000'001.5);
  // Without a drawing time the "drawn_at" member is left out, not written as null.
  EXPECT_EQ((nlohmann::json{{"timing", {{"posted_at", 1'700'000'001'500}, {"source", "push"}}}}),
            AnswerStamps::of(std::nullopt, DrawnFrom::push, clock));
  EXPECT_EQ((nlohmann::json{{"timing", {{"posted_at", 1'700'000'001'500}, {"source", "poll"}, {"drawn_at", 2250}}}}),
            AnswerStamps::of(2.25, DrawnFrom::poll, clock));
}

TEST(AnswerStampsTest, MergesWithoutReplacingTheBodysOwnMembers) {
  const nlohmann::json merged =
      AnswerStamps::merged({{"request_id", "r"}, {"timing", "mine"}}, AnswerStamps::of(std::nullopt, DrawnFrom::cloud));
  // On a clash the body's own member wins, here even as a plain string.
  EXPECT_EQ("mine", merged["timing"]);
  EXPECT_EQ(2u, merged.size());
}

TEST(AnswerStampsTest, ReadsOnlyTheExactSourceWords) {
  EXPECT_EQ(DrawnFrom::push, parseDrawnFrom("push"));
  EXPECT_EQ(DrawnFrom::cloud, parseDrawnFrom("cloud"));
  EXPECT_EQ(DrawnFrom::poll, parseDrawnFrom("poll"));
  EXPECT_FALSE(parseDrawnFrom("Push"));
  EXPECT_FALSE(parseDrawnFrom(""));
}

}  // namespace
}  // namespace vellacort::phone
