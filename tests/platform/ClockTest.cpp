#include "platform/Clock.hpp"

#include <gtest/gtest.h>

#include "support/FakeClock.hpp"

namespace vellacort::platform {
namespace {

using service::FakeClock;

TEST(ClockTest, SecondsAndFractionsFollowMillis) {
  const struct {
    const char* why;
    std::int64_t millis;
    std::int64_t seconds;
    double now;
  } kCases[] = {
      {"a whole second", 1'700'000'000'000, 1'700'000'000, 1'700'000'000.0},
      {"just under the next second rounds down", 1'700'000'000'999, 1'700'000'000, 1'700'000'000.999},
      {"the epoch", 0, 0, 0.0},
      {"before the epoch rounds towards the past", -1, -1, -0.001},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    FakeClock clock(c.millis);
    EXPECT_EQ(c.seconds, clock.nowSeconds());
    EXPECT_DOUBLE_EQ(c.now, clock.now());
    EXPECT_EQ(c.millis, clock.steadyMillis());
  }
}

TEST(ClockTest, FakeMovesOnlyWhenMoved) {
  FakeClock clock;
  const std::int64_t start = clock.nowMillis();
  EXPECT_EQ(start, clock.nowMillis());
  clock.advance(3600);
  EXPECT_EQ(start + 3'600'000, clock.nowMillis());
  clock.advanceMillis(250);
  EXPECT_EQ(start + 3'600'250, clock.nowMillis());
  clock.set(10.5);
  EXPECT_EQ(10'500, clock.nowMillis());
}

TEST(ClockTest, SystemClockAgreesWithItself) {
  const platform::Clock& clock = platform::Clock::system();
  const std::int64_t seconds = clock.nowSeconds();
  const std::int64_t millis = clock.nowMillis();
  // Read in this order, the millisecond reading can only be at or after the seconds one.
  EXPECT_GE(millis / 1000, seconds);
  EXPECT_LE(millis / 1000 - seconds, 1);
  EXPECT_GT(seconds, 1'600'000'000);  // any real clock is past 2020
}

// The fake's two clocks: time passing moves both; a step of the wall clock
// moves it alone, and the boot clock never sees it.
TEST(ClockTest, FakeClockStepsTheWallClockAlone) {
  FakeClock clock;
  const std::int64_t boot = clock.bootMillis();
  clock.stepWall(-3600);
  EXPECT_EQ(FakeClock::kStartMillis - 3'600'000, clock.nowMillis());
  EXPECT_EQ(boot, clock.bootMillis());
  clock.advance(30);
  EXPECT_EQ(boot + 30'000, clock.bootMillis());
  clock.set(10.5);
  EXPECT_EQ(boot + 30'000 + 10'500 - (FakeClock::kStartMillis - 3'600'000 + 30'000), clock.bootMillis());
}

TEST(ClockTest, SystemBootClockNeverGoesBack) {
  const platform::Clock& clock = platform::Clock::system();
  std::int64_t last = clock.bootMillis();
  EXPECT_GT(last, 0);
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = clock.bootMillis();
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_EQ(clock.bootMillis() / 1000, clock.bootSeconds());
}

}  // namespace
}  // namespace vellacort::platform
