#include "service/broker/Credentials.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <limits>
#include <string>
#include <thread>

#include "platform/Clock.hpp"
#include "support/FakeAlarm.hpp"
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
  FakeAlarm alarm_;
  Credentials credentials_{kCeiling, clock_, &alarm_};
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

// An unspent value is wiped at its deadline even when nobody calls: the
// alarm rings then, and what its sweep removed stays gone when the clock is
// set back, where no lazy sweep would have removed it.
TEST_F(CredentialsTest, TheAlarmWipesAnUncollectedValueAtItsDeadline) {
  putToken("r1", "v", now() + 30);
  putToken("r2", "w");
  ASSERT_EQ(now() + 30, alarm_.armedAt());
  clock_.advance(30);
  ASSERT_TRUE(alarm_.ring());
  EXPECT_EQ(now() - 30 + kCeiling, alarm_.armedAt()) << "armed again for the next deadline";
  clock_.advance(-30);
  EXPECT_FALSE(credentials_.waiting("r1"));
  EXPECT_TRUE(credentials_.waiting("r2"));

  // A ring before the deadline (the clock was set back meanwhile) wipes
  // nothing and arms the alarm again, so the value is not kept for ever.
  const auto armed = alarm_.armedAt();
  ASSERT_TRUE(alarm_.ring());
  EXPECT_EQ(armed, alarm_.armedAt());
  EXPECT_TRUE(credentials_.waiting("r2"));
}

// A service that holds no value has no alarm armed, so it never wakes.
TEST_F(CredentialsTest, TheAlarmIsArmedOnlyWhileAValueIsHeld) {
  EXPECT_FALSE(alarm_.armedAt().has_value());
  putToken("r1", "v");
  putToken("r2", "v", now() + 30);
  EXPECT_EQ(now() + 30, alarm_.armedAt());
  ASSERT_TRUE(credentials_.take("r2").has_value());
  EXPECT_EQ(now() + kCeiling, alarm_.armedAt());
  credentials_.discard("r1");
  EXPECT_FALSE(alarm_.armedAt().has_value());

  putToken("r3", "v");
  credentials_.scrubAll();
  EXPECT_FALSE(alarm_.armedAt().has_value());
  putToken("past", "v", now() - 1);
  EXPECT_FALSE(alarm_.armedAt().has_value());
  putToken("r4", "v");
  clock_.advance(kCeiling);
  ASSERT_TRUE(alarm_.ring());
  EXPECT_FALSE(alarm_.armedAt().has_value()) << "the last value gone, the alarm stays quiet";

  {
    Credentials other(kCeiling, clock_, &alarm_);
    other.put("r5", "n", "bearer", crypto::bytesOf("v"), std::nullopt, "d");
    EXPECT_TRUE(alarm_.armedAt().has_value());
  }
  EXPECT_FALSE(alarm_.armedAt().has_value()) << "the destructor disarms";
}

// The alarm sweeps on a thread of its own while connections put, take and
// discard: nothing may be handed out twice or after its wipe.
TEST_F(CredentialsTest, TheAlarmsSweepRacesNothing) {
  constexpr int kRounds = 300;
  std::barrier start(2);
  std::thread ringer([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      alarm_.ring();
    }
  });
  start.arrive_and_wait();
  int taken = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "r" + std::to_string(i);
    putToken(id, "v", i % 2 == 0 ? now() + 1 : now() + kCeiling);
    if (i % 3 == 0) {
      credentials_.discard(id);
    } else if (credentials_.take(id)) {
      ++taken;
    }
  }
  ringer.join();
  EXPECT_EQ(kRounds - kRounds / 3, taken);
  EXPECT_EQ(0u, credentials_.count());
}

}  // namespace
}  // namespace vellacort::service
