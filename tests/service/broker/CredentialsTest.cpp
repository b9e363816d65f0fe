#include "service/broker/Credentials.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/Clock.hpp"
#include "support/FakeClock.hpp"

namespace vellacort::service {
namespace {

std::string textOf(const crypto::SecureBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class CredentialsTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kCeiling = 120;

  void putToken(const std::string& id, const std::string& token, std::optional<std::int64_t> phoneExpiry = {}) {
    credentials_.put(id, "github", "bearer", crypto::bytesOf(token), phoneExpiry, "phone-1");
  }
  std::int64_t now() const { return clock_.nowSeconds(); }

  FakeClock clock_;
  Credentials credentials_{kCeiling, clock_};
};

TEST_F(CredentialsTest, TakeHandsTheValueOutOnce) {
  putToken("r1", "ghp_secret");
  EXPECT_TRUE(credentials_.waiting("r1"));
  EXPECT_EQ(1u, credentials_.count());

  auto taken = credentials_.take("r1");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ("ghp_secret", textOf(taken->value));
  EXPECT_EQ("github", taken->name);
  EXPECT_EQ("bearer", taken->kind);
  EXPECT_EQ("phone-1", taken->deviceID);
  EXPECT_EQ(now() + kCeiling, taken->expiresAt);

  EXPECT_FALSE(credentials_.take("r1").has_value());
  EXPECT_FALSE(credentials_.waiting("r1"));
  EXPECT_EQ(0u, credentials_.count());
  EXPECT_FALSE(credentials_.take("never-put").has_value());
}

TEST_F(CredentialsTest, ThePhoneMayShortenTheHoldingTimeButNeverLengthenIt) {
  const struct {
    const char* why;
    std::optional<std::int64_t> phoneAhead;
    std::int64_t heldFor;
  } kCases[] = {
      {"phone asks 30 s", 30, 30},
      {"phone asks 300 s, ceiling wins", 300, kCeiling},
      {"no phone deadline", std::nullopt, kCeiling},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    putToken("r", "v", c.phoneAhead ? std::optional(now() + *c.phoneAhead) : std::nullopt);
    auto taken = credentials_.take("r");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(now() + c.heldFor, taken->expiresAt);
  }
}

TEST_F(CredentialsTest, ExpiryIsAtTheDeadlineItself) {
  putToken("r1", "v", now() + 30);
  clock_.advance(29);
  EXPECT_TRUE(credentials_.waiting("r1"));
  clock_.advance(1);  // now == expiresAt: gone
  EXPECT_FALSE(credentials_.waiting("r1"));
  EXPECT_EQ(0u, credentials_.count());
  EXPECT_FALSE(credentials_.take("r1").has_value());
}

TEST_F(CredentialsTest, TakeNeverHandsOutAnExpiredValue) {
  putToken("r1", "v");
  clock_.advance(kCeiling);
  EXPECT_FALSE(credentials_.take("r1").has_value());
}

TEST_F(CredentialsTest, ValuesThatCanNeverBeTaken) {
  putToken("past", "v", now() - 1);
  EXPECT_FALSE(credentials_.waiting("past"));

  Credentials none(0, clock_);
  none.put("r", "n", "bearer", crypto::bytesOf("v"), std::nullopt, "d");
  EXPECT_EQ(0u, none.count());
  EXPECT_FALSE(none.take("r").has_value());
}

TEST_F(CredentialsTest, AHugeCeilingDoesNotWrapIntoThePast) {
  Credentials forever(std::numeric_limits<std::int64_t>::max(), clock_);
  forever.put("r", "n", "bearer", crypto::bytesOf("v"), std::nullopt, "d");
  auto taken = forever.take("r");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::numeric_limits<std::int64_t>::max(), taken->expiresAt);
}

TEST_F(CredentialsTest, ASecondPutReplacesTheFirst) {
  putToken("r1", "first");
  putToken("r1", "second");
  EXPECT_EQ(1u, credentials_.count());
  auto taken = credentials_.take("r1");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ("second", textOf(taken->value));
  EXPECT_FALSE(credentials_.take("r1").has_value());
}

TEST_F(CredentialsTest, AnEmptyValueIsTakenAsEmpty) {
  putToken("r1", "");
  auto taken = credentials_.take("r1");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->value.empty());
}

TEST_F(CredentialsTest, DiscardAndScrubAllRemoveEverything) {
  putToken("r1", "a");
  putToken("r2", "b");
  putToken("r3", "c");
  credentials_.discard("r2");
  credentials_.discard("unknown");
  EXPECT_FALSE(credentials_.waiting("r2"));
  EXPECT_EQ(2u, credentials_.count());
  credentials_.scrubAll();
  EXPECT_EQ(0u, credentials_.count());
  EXPECT_FALSE(credentials_.take("r1").has_value());
  EXPECT_FALSE(credentials_.take("r3").has_value());
}

}  // namespace
}  // namespace vellacort::service
