/*
 * Checks the line Freshness::line builds from a sign-in time, an optional end time and the
 * present, all in seconds. The present is passed in as a fixed number, so no case depends on a
 * clock. The tests vary the end with the sign-in held, then the sign-in's age, then put the end at
 * the limits of 64 bits.
 */
#include "app/core/Freshness.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellacort::app {
namespace {

constexpr std::int64_t kFreshnessNow = 1'700'000'000;

TEST(FreshnessTest, EndsWithWhatIsLeftOfTheSession) {
  const struct {
    const char* why;
    // Seconds from now to the end; zero or less reads as expired. Larger units round down, 3599 /
    // 60 giving 59m and 86399 / 3600 giving 23h, but under a minute reads as 1m.
    std::optional<std::int64_t> left;
    const char* text;
  } kCases[] = {
      {"no end date", std::nullopt, "signed in 2h ago \xC2\xB7 no end date"},
      {"ends now", 0, "signed in 2h ago \xC2\xB7 cookies expired"},
      {"ended yesterday", -86400, "signed in 2h ago \xC2\xB7 cookies expired"},
      {"30 s reads as a minute, never 0", 30, "signed in 2h ago \xC2\xB7 ends in 1m"},
      {"one second", 1, "signed in 2h ago \xC2\xB7 ends in 1m"},
      {"59 s", 59, "signed in 2h ago \xC2\xB7 ends in 1m"},
      {"a minute", 60, "signed in 2h ago \xC2\xB7 ends in 1m"},
      {"just under an hour", 3599, "signed in 2h ago \xC2\xB7 ends in 59m"},
      {"an hour", 3600, "signed in 2h ago \xC2\xB7 ends in 1h"},
      {"just under a day", 86399, "signed in 2h ago \xC2\xB7 ends in 23h"},
      {"a day", 86400, "signed in 2h ago \xC2\xB7 ends in 1d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::optional<std::int64_t> expiresBy;
    if (c.left) {
      expiresBy = kFreshnessNow + *c.left;
    }
    EXPECT_EQ(QString::fromUtf8(c.text), Freshness::line(kFreshnessNow - 7200, expiresBy, kFreshnessNow));
  }
}

TEST(FreshnessTest, StartsWithTheAgeOfTheSignIn) {
  // At 59 seconds the age is still "just now", whereas the same time left would read "1m".
  EXPECT_EQ(QString::fromUtf8("signed in just now \xC2\xB7 no end date"),
            Freshness::line(kFreshnessNow - 59, std::nullopt, kFreshnessNow));
  EXPECT_EQ(QString::fromUtf8("signed in 3d ago \xC2\xB7 ends in 4d"),
            Freshness::line(kFreshnessNow - 3 * 86400, kFreshnessNow + 4 * 86400, kFreshnessNow));
}

TEST(FreshnessTest, AnEndAtTheEdgeOfTheRangeIsFarAwayNotWrappedAround) {
  const QString line = Freshness::line(kFreshnessNow, std::numeric_limits<std::int64_t>::max(), kFreshnessNow);
  EXPECT_TRUE(line.endsWith("d")) << line.toStdString();
  // The smallest value minus now does not fit in 64 bits; wrapped around, it would look like an
  // end far ahead.
  EXPECT_EQ(QString::fromUtf8("signed in just now \xC2\xB7 cookies expired"),
            Freshness::line(kFreshnessNow, std::numeric_limits<std::int64_t>::min(), kFreshnessNow));
}

}  // namespace
}  // namespace vellacort::app
