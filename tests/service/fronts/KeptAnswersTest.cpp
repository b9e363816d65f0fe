/*
 * Checks when a kept answer is handed out: to the process it was kept for, a single time, before
 * kKeepMillis has passed, and with the oldest dropped once more than kMost are held.
 */
#include "service/fronts/KeptAnswers.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

using nlohmann::json;

TEST(KeptAnswersTest, AnAnswerIsKeptForItsOwnerOnceWithinItsTimeAndTheOldestMakesWay) {
  constexpr AgentProcess kOwner{10, 1};
  constexpr AgentProcess kOther{11, 1};
  KeptAnswers kept;
  kept.keep("r1", kOwner, json{{"body", "a"}}, 0);
  kept.keep("r2", std::nullopt, json{{"body", "b"}}, 0);
  EXPECT_FALSE(kept.take("r1", kOther, 1));
  EXPECT_FALSE(kept.take("r2", std::nullopt, 1));  // an unknown process reaches nothing
  EXPECT_EQ(json({{"body", "a"}}), kept.take("r1", kOwner, 1));
  EXPECT_FALSE(kept.take("r1", kOwner, 1));

  kept.keep("r3", kOwner, json{{"body", "c"}}, 100);
  // At exactly kKeepMillis the answer is already too old, so the limit itself is excluded.
  EXPECT_FALSE(kept.take("r3", kOwner, 100 + KeptAnswers::kKeepMillis));

  // The loop keeps kMost + 1 answers, so q0 has to go whatever was held before.
  for (std::size_t i = 0; i <= KeptAnswers::kMost; ++i) {
    kept.keep("q" + std::to_string(i), kOwner, json{{"n", i}}, 200);
  }
  EXPECT_EQ(KeptAnswers::kMost, kept.size());
  EXPECT_FALSE(kept.take("q0", kOwner, 201));
  EXPECT_EQ(json({{"n", KeptAnswers::kMost}}), kept.take("q" + std::to_string(KeptAnswers::kMost), kOwner, 201));
}

}  // namespace
}  // namespace vellacort::service
