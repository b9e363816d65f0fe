#include "app/core/Countdown.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/AppPrinters.hpp"

namespace vellacort::app {
namespace {

TEST(CountdownTest, SecondsUnderAMinuteThenWholeMinutesNeverHours) {
  constexpr std::int64_t kNow = 1'700'000'000;
  const struct {
    std::int64_t left;
    const char* text;
  } kCases[] = {
      {-5, "expired"}, {0, "expired"},   {1, "1s left"},     {59, "59s left"},
      {60, "1m left"}, {119, "1m left"}, {3599, "59m left"}, {7200, "120m left"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(Countdown::to(kNow + c.left, kNow), QString(c.text));
  }
  EXPECT_EQ(Countdown::to(INT64_MIN, kNow), QString("expired"));
  EXPECT_EQ(Countdown::to(INT64_MAX, kNow), QString::number((INT64_MAX - kNow) / 60) + "m left");
}

}  // namespace
}  // namespace vellacort::app
