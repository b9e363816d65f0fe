/*
 * Checks how the age of a moment, now less that moment in seconds, is put into words: in the
 * largest unit that fits, cut to a whole number.
 */
#include "app/core/Ago.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellacort::app {
namespace {

constexpr std::int64_t kAgoNow = 1'700'000'000;

TEST(AgoTest, SaysTheLargestWholeUnitAtEachBoundary) {
  const struct {
    std::int64_t age;
    const char* text;
  } kCases[] = {
      {-600, "just now"},  // a moment still to come
      {0, "just now"},    {59, "just now"},   {60, "1m ago"},    {3599, "59m ago"},
      {3600, "1h ago"},   {86399, "23h ago"}, {86400, "1d ago"}, {10 * 86400 + 5, "10d ago"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(QString::fromUtf8(c.text), Ago::of(kAgoNow - c.age, kAgoNow));
  }
}

TEST(AgoTest, AMomentAtTheEdgeOfTheRangeIsVeryOldNotWrappedAround) {
  // Now less the lowest int64 does not fit in an int64, so the age is expected to stop at the
  // type's highest value, here divided by 86400 into days.
  EXPECT_EQ(QString::number(std::numeric_limits<std::int64_t>::max() / 86400) + "d ago",
            Ago::of(std::numeric_limits<std::int64_t>::min(), kAgoNow));
  EXPECT_EQ("just now", Ago::of(std::numeric_limits<std::int64_t>::max(), kAgoNow));
}

}  // namespace
}  // namespace vellacort::app
