#include "kit/SaturatingSum.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vellacort::kit {
namespace {

constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;

// A sum past the range is held at the range's end, never wrapped. The
// phone's credential offer refuses such a sum at its own call instead, as a
// held end is far past the times an offer can carry.
TEST(SaturatingSumTest, HoldsTheSumAtTheRangesEnds) {
  const struct {
    const char* why;
    std::int64_t a;
    std::int64_t b;
    std::int64_t sum;
  } kCases[] = {
      {"an ordinary window", 1738332309, 300, 1738332609},
      {"a negative window", 1738332309, -5, 1738332304},
      {"exactly the top", kMax - 1, 1, kMax},
      {"one past the top", kMax, 1, kMax},
      {"a huge window", 1738332309, kMax, kMax},
      {"exactly the bottom", kMin + 1, -1, kMin},
      {"one past the bottom", kMin, -1, kMin},
      {"a huge negative window", -1, kMin, kMin},
      {"opposite ends cancel", kMax, kMin, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sum, saturatingSum(c.a, c.b));
  }
}

}  // namespace
}  // namespace vellacort::kit
