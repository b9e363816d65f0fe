#include "app/core/Countdown.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

constexpr std::int64_t kCountdownNow = 1'700'000'000;

TEST(CountdownTest, SaysSecondsThenWholeMinutesAndNeverHours) {
  const struct {
    std::int64_t left;
    const char* text;
  } kCases[] = {
      {-30, "expired"},                                                            // a moment already past
      {0, "expired"},                                                              // expiring this very second
      {1, "1s left"},     {59, "59s left"},    {60, "1m left"}, {119, "1m left"},  // minutes round down
      {3599, "59m left"}, {7200, "120m left"},                                     // two hours still read as minutes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(QString::fromUtf8(c.text), Countdown::to(kCountdownNow + c.left, kCountdownNow));
  }
}

}  // namespace
}  // namespace vellacort::app
