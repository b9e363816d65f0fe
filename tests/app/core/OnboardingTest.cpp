/*
 * Drives Onboarding through its steps (welcome, pair, secret, test, done) and checks which moves
 * are allowed from where. A flow holds a step, a mode and the set of skipped steps; the facts
 * about phones, secrets and proof are passed in with each call. The main test is a state table in
 * which advance, skip and settle each try one move. The others cover skipping, the starting
 * points, reading steps back by name or number, and equality.
 */
#include "app/core/Onboarding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vellacort::app {
namespace {

using Step = Onboarding::Step;
using Mode = Onboarding::Mode;
using Facts = Onboarding::Facts;

// These four build on each other, adding one fact at a time, so a row can show the exact fact a
// step waits for: a phone at pair, a secret at secret, the proof at test.
constexpr Facts kNothing{};
constexpr Facts kPaired{.paired = true};
constexpr Facts kOneSecret{.paired = true, .secrets = 1};
constexpr Facts kProved{.paired = true, .secrets = 1, .proved = true};

// Lets a table row say which method to call; the switch in the loop turns it into that call.
enum class Move { advance, skip, settle };

TEST(OnboardingTest, EveryMoveFollowsTheStateTable) {
  const struct {
    const char* why;
    Step from;
    Mode mode;
    Move move;
    Facts facts;
    bool moved;
    Step to;
    std::set<Step> skipped;
  } kCases[] = {
      {"welcome always continues", Step::welcome, Mode::firstRun, Move::advance, kNothing, true, Step::pair, {}},
      {"welcome continues for another phone too",
       Step::welcome,
       Mode::anotherPhone,
       Move::advance,
       kNothing,
       true,
       Step::pair,
       {}},
      {"pair waits for a phone", Step::pair, Mode::firstRun, Move::advance, kNothing, false, Step::pair, {}},
      {"pair goes on to secret", Step::pair, Mode::firstRun, Move::advance, kPaired, true, Step::secret, {}},
      {"another phone's pair ends at done",
       Step::pair,
       Mode::anotherPhone,
       Move::advance,
       kPaired,
       true,
       Step::done,
       {}},
      {"settle leaves pair once paired", Step::pair, Mode::firstRun, Move::settle, kPaired, true, Step::secret, {}},
      {"settle for another phone ends at done",
       Step::pair,
       Mode::anotherPhone,
       Move::settle,
       kPaired,
       true,
       Step::done,
       {}},
      {"settle at pair without a phone", Step::pair, Mode::firstRun, Move::settle, kNothing, false, Step::pair, {}},
      {"settle at welcome", Step::welcome, Mode::firstRun, Move::settle, kProved, false, Step::welcome, {}},
      {"settle at secret", Step::secret, Mode::firstRun, Move::settle, kProved, false, Step::secret, {}},
      {"settle at test", Step::test, Mode::firstRun, Move::settle, kProved, false, Step::test, {}},
      {"secret waits for one", Step::secret, Mode::firstRun, Move::advance, kPaired, false, Step::secret, {}},
      {"secret goes on with one", Step::secret, Mode::firstRun, Move::advance, kOneSecret, true, Step::test, {}},
      {"secret advances in the other mode too",
       Step::secret,
       Mode::anotherPhone,
       Move::advance,
       kOneSecret,
       true,
       Step::test,
       {}},
      {"secret skipped", Step::secret, Mode::firstRun, Move::skip, kNothing, true, Step::test, {Step::secret}},
      {"test waits for the proof", Step::test, Mode::firstRun, Move::advance, kOneSecret, false, Step::test, {}},
      {"test proved", Step::test, Mode::firstRun, Move::advance, kProved, true, Step::done, {}},
      {"test skipped", Step::test, Mode::firstRun, Move::skip, kNothing, true, Step::done, {Step::test}},
      {"done stays", Step::done, Mode::firstRun, Move::advance, kProved, false, Step::done, {}},
      {"done stays for another phone", Step::done, Mode::anotherPhone, Move::advance, kProved, false, Step::done, {}},
      {"welcome cannot be skipped", Step::welcome, Mode::firstRun, Move::skip, kNothing, false, Step::welcome, {}},
      {"pair cannot be skipped", Step::pair, Mode::firstRun, Move::skip, kNothing, false, Step::pair, {}},
      {"done cannot be skipped", Step::done, Mode::firstRun, Move::skip, kNothing, false, Step::done, {}},
      {"another phone never skips secret",
       Step::secret,
       Mode::anotherPhone,
       Move::skip,
       kNothing,
       false,
       Step::secret,
       {}},
      {"another phone never skips test", Step::test, Mode::anotherPhone, Move::skip, kNothing, false, Step::test, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Built anew at the row's own step, so no row depends on an earlier one and the skipped set
    // starts empty.
    Onboarding flow(c.from, c.mode);
    bool moved = false;
    switch (c.move) {
      case Move::advance:
        moved = flow.advance(c.facts);
        break;
      case Move::skip:
        // Takes no facts, unlike the other two moves: only the step and the mode decide.
        moved = flow.skip();
        break;
      case Move::settle:
        moved = flow.settle(c.facts);
        break;
    }
    // A refused move must change nothing: in each row with moved false, the step to equals from
    // and the skipped set is empty.
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(flow.step(), c.to);
    EXPECT_EQ(flow.mode(), c.mode);
    EXPECT_EQ(flow.skipped(), c.skipped);
  }
}

TEST(OnboardingTest, SkippingBothStepsIsRemembered) {
  Onboarding flow(Step::secret, Mode::firstRun);
  // The first skip goes from secret to test, the second from test to done, so each call records a
  // different step.
  ASSERT_TRUE(flow.skip());
  ASSERT_TRUE(flow.skip());
  EXPECT_EQ(flow.step(), Step::done);
  EXPECT_EQ(flow.skipped(), (std::set<Step>{Step::secret, Step::test}));
  EXPECT_FALSE(flow.everythingWasDone());
  // Reaching done is not enough to count as everything done; what differs from the flow above is
  // that nothing was skipped.
  EXPECT_TRUE(Onboarding(Step::done, Mode::firstRun).everythingWasDone());
}

TEST(OnboardingTest, SkipIsOfferedOnlyWhileTheConditionIsUnmet) {
  const Onboarding secret(Step::secret, Mode::firstRun);
  // canSkip weighs the facts, while isSkippable looks at step and mode alone. With a secret on
  // hand the first turns false and the second stays true.
  EXPECT_TRUE(secret.canSkip(kPaired));
  EXPECT_FALSE(secret.canSkip({.paired = true, .secrets = 2}));
  EXPECT_TRUE(secret.isSkippable());  // even with a secret announced
  const Onboarding test(Step::test, Mode::firstRun);
  EXPECT_TRUE(test.canSkip(kOneSecret));
  EXPECT_FALSE(test.canSkip(kProved));
  // In this mode the unmet condition does not help: secret and test cannot be skipped at all.
  EXPECT_FALSE(Onboarding(Step::test, Mode::anotherPhone).canSkip(kNothing));
  EXPECT_FALSE(Onboarding(Step::pair, Mode::firstRun).isSkippable());
  EXPECT_TRUE(Onboarding::trialIsPossible(kPaired));
  EXPECT_FALSE(Onboarding::trialIsPossible(kNothing));
}

TEST(OnboardingTest, LaunchAndAnotherPhoneStartWhereTheyShould) {
  // A phone already paired means there is no flow to show, which is told by an empty optional
  // rather than by a flow standing at done.
  EXPECT_FALSE(Onboarding::onLaunch(kPaired).has_value());
  const auto first = Onboarding::onLaunch(kNothing);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Onboarding(Step::welcome, Mode::firstRun));
  EXPECT_TRUE(first->skipped().empty());
  EXPECT_EQ(*first, Onboarding());
  EXPECT_EQ(Onboarding::forAnotherPhone(), Onboarding(Step::pair, Mode::anotherPhone));
  // The step after pair depends on the mode: another phone goes straight to done, a first run goes
  // on to secret. Done has no step after it.
  EXPECT_EQ(Onboarding(Step::pair, Mode::anotherPhone).after(Step::pair), Step::done);
  EXPECT_EQ(Onboarding(Step::pair, Mode::firstRun).after(Step::pair), Step::secret);
  EXPECT_FALSE(Onboarding().after(Step::done).has_value());
}

TEST(OnboardingTest, StepsAreReadBackByExactNameAndNumber) {
  for (const auto step : {Step::welcome, Step::pair, Step::secret, Step::test, Step::done}) {
    // Round trips tie name and stepNamed, and the enum's own values and stepOf, to each other, so
    // a step added to one side only shows up here once it joins the list.
    EXPECT_EQ(Onboarding::stepNamed(Onboarding::name(step)), step);
    EXPECT_EQ(Onboarding::stepOf(static_cast<int>(step)), step);
  }
  EXPECT_EQ(Onboarding::name(Step::secret), "secret");
  // Names match by exact case, and a word that names no step gives no value instead of some
  // default step.
  EXPECT_FALSE(Onboarding::stepNamed("Done").has_value());
  EXPECT_FALSE(Onboarding::stepNamed("finish").has_value());
  EXPECT_FALSE(Onboarding::stepNamed("").has_value());
  EXPECT_FALSE(Onboarding::stepOf(5).has_value());
  EXPECT_FALSE(Onboarding::stepOf(-1).has_value());
}

TEST(OnboardingTest, ValuesWithTheSameSkippedStepsAreEqual) {
  Onboarding one(Step::secret, Mode::firstRun);
  one.skip();
  one.skip();
  Onboarding other(Step::secret, Mode::firstRun);
  other.skip();
  other.skip();
  EXPECT_EQ(one, other);
  // Step and mode agree here; only the skipped set differs, so equality has to include it.
  EXPECT_NE(one, Onboarding(Step::done, Mode::firstRun));
  EXPECT_NE(Onboarding(Step::pair, Mode::firstRun), Onboarding(Step::pair, Mode::anotherPhone));
}

}  // namespace
}  // namespace vellacort::app
