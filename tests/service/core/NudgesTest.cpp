/*
 * Tests the holder of one short-lived nudge: raising stores it, reading gives it back until it
 * expires, and a second raise or a clear displaces it. The fixture's fake clock and fake random
 * source make ids and times exact, so expiry is tested by moving the clock rather than by waiting.
 * A kind that is not known is refused without disturbing the nudge already held.
 */
#include "service/core/Nudges.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "service/base/ServiceError.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeRandom.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

class NudgesTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakeRandom random_;
  // Declared last because it is built from the two fakes above and sees later changes to clock_.
  Nudges nudges_{300, clock_, random_};
};

TEST_F(NudgesTest, RaisesANudgeForTheWindow) {
  const Nudge nudge = nudges_.raise("secret");
  EXPECT_EQ("n0001020304050607", nudge.id);
  EXPECT_EQ("secret", nudge.kind);
  EXPECT_EQ(clock_.nowSeconds(), nudge.raisedAt);
  EXPECT_EQ(300, nudge.expiresAt - nudge.raisedAt);
  EXPECT_EQ(nudge, nudges_.current());
  // Expiry is exclusive: 299 seconds after raising the nudge is still current, and at 300, the
  // second expiresAt names, it is gone.
  clock_.setMillis((nudge.expiresAt - 1) * 1000);
  EXPECT_EQ(nudge, nudges_.current());
  clock_.advance(1);
  EXPECT_FALSE(nudges_.current().has_value());
}

TEST_F(NudgesTest, RealIdsAreHex) {
  // Built without the fakes, so the id's format is checked on the default random source.
  Nudges nudges(300);
  EXPECT_TRUE(std::regex_match(nudges.raise("secret").id, std::regex("n[0-9a-f]{16}")));
}

TEST_F(NudgesTest, AnUnknownKindIsRefusedAndChangesNothing) {
  const Nudge held = nudges_.raise("secret");
  EXPECT_EQ("this computer has nothing to nudge a phone about called push",
            sentenceOf<ServiceError>(ServiceError::Kind::refused, [&] { nudges_.raise("push"); }));
  EXPECT_EQ(held, nudges_.current());
}

TEST_F(NudgesTest, ANewNudgeReplacesTheOldAndClearForgetsIt) {
  nudges_.clear();  // empty: nothing happens
  const Nudge first = nudges_.raise("secret");
  const Nudge second = nudges_.raise("secret");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second, nudges_.current());
  nudges_.clear();
  EXPECT_FALSE(nudges_.current().has_value());
}

TEST_F(NudgesTest, ThePhoneSeesThreeKeys) {
  const Nudge nudge = nudges_.raise("secret");
  EXPECT_EQ(nlohmann::json({{"id", nudge.id}, {"kind", "secret"}, {"expires_at", nudge.expiresAt}}),
            nudge.asDictionary());
}

}  // namespace
}  // namespace vellacort::service
