/*
 * Checks the arithmetic that turns a message into a score and the score into a verdict. Features
 * and tokens give three family values, the stacker shifts, scales and weighs them and takes the
 * logistic, and the profile's cuts choose "yes", "no" or "maybe". Each step is tested alone on
 * small models whose results can be worked out by hand, and the whole chain on the fixture. verify
 * repeats the chain on a profile's own check rows and throws when they disagree.
 */
#include "service/tripwire/Scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/Profiles.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::service::Scoring {
namespace {

using nlohmann::json;
using testing::sentenceOf;

Message messageOf(double ts, const std::string& text) {
  Message message;
  message.ts = ts;
  message.text = text;
  return message;
}

// flat is a profile whose score is the logistic of `b` alone: no bins, no
// vocabulary, and weights of 0.
Profile flat(double b, double storedScore) {
  Profile profile;
  profile.stacker = {{0, 0, 0}, b, {0, 0, 0}, {1, 1, 1}};
  profile.cuts = {0.3, 0.7};
  profile.model.totals = {1, 1};
  Check check;
  check.msg = messageOf(0, "hi");
  check.score = storedScore;
  profile.checks.push_back(check);
  return profile;
}

TEST(ScoringTest, TheFixtureScoresAsReckonedApart) {
  const Profile profile = Profile::from(testing::fixtureJson());
  // verify returns the number of rows it checked, so 4 shows that none of the fixture's rows was
  // skipped.
  EXPECT_EQ(4u, verify(profile));
  // Each reckoned by hand, apart from this scorer, to double precision.
  const struct {
    double ts;
    const char* text;
    double score;
    const char* verdict;
  } kCases[] = {
      {0, "Hello there?", 0.9838607007137063, "yes"},
      {32400, "Pay this urgent invoice now", 0.0017499868681148626, "no"},
      {1700000000, "hello hello", 0.9110486660111936, "yes"},
      {262800, "", 0.08710981755775996, "no"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Message fields other than time and text keep their defaults here. The last case has no text
    // at all and still gets a score and a verdict.
    const double s = score(profile, messageOf(c.ts, c.text));
    EXPECT_NEAR(c.score, s, 1e-12);
    EXPECT_STREQ(c.verdict, verdict(profile, s));
  }
}

TEST(ScoringTest, FamiliesOfTheFixture) {
  const Profile profile = Profile::from(testing::fixtureJson());
  const Message message = messageOf(0, "Hello there?");
  const auto fam = families(profile.model, features(message), tokens(message.text));
  // There is one value for each of the stacker's three weights, so both the count and the order
  // matter to applyStacker.
  ASSERT_EQ(3u, fam.size());
  EXPECT_NEAR(1.3517029163502716, fam[0], 1e-13);
  EXPECT_NEAR(1.510592077797468, fam[1], 1e-13);
  EXPECT_NEAR(1.720847307883935, fam[2], 1e-13);
}

TEST(ScoringTest, BinnedRatios) {
  Model model;
  Table table;
  // The sums match the cells: 3 + 1 and 1 + 3. Each count gains 0.5 and each sum 1.5 before
  // dividing, so cell "0" gives (3 + 0.5) / (4 + 1.5) against (1 + 0.5) / (4 + 1.5), a log ratio
  // of about 0.847.
  table.cells = {{"0", {3, 1}}, {"1", {1, 3}}};
  table.sums = {4, 4};
  model.bins["q"] = table;
  model.bins["excl"] = Table{};  // an empty table adds nothing
  // "cap" has neither a table in the model nor a value in the features, and such a name must add
  // nothing.
  const char* names[] = {"q", "excl", "cap"};
  // K = 3, h = 1.5: P = 3.5 / 5.5 and Q = 1.5 / 5.5.
  EXPECT_NEAR(std::log(3.5) - std::log(1.5), binnedLLR(model, {{"q", "0"}, {"excl", "y"}}, names), 1e-15);
  // A value the table lacks counts as a zero cell.
  EXPECT_EQ(0.0, binnedLLR(model, {{"q", "7"}}, names));
  EXPECT_EQ(0.0, binnedLLR(model, {}, names));

  // With the same smoothing the count becomes -2 + 0.5 = -1.5, which has no logarithm, so a
  // refusal has to come before any NaN can reach the score.
  model.bins["q"].cells["0"] = {-2, 1};
  model.bins["q"].sums = {-1, 4};
  EXPECT_EQ("that profile does not score: a count went to zero or below", sentenceOf<ScoringError>([&] {
              binnedLLR(model, {{"q", "0"}}, names);
            }));
}

TEST(ScoringTest, TokenRatiosAreClippedAndUnknownTokensUseOov) {
  Model model;
  model.totals = {100, 100};
  model.vocab["mine"] = Cell{1000, 0};
  model.vocab["theirs"] = Cell{0, 1000};
  model.vocab["listed"] = std::nullopt;
  EXPECT_EQ(0.0, vocabLLR(model, {}));
  // Four tokens each clipped at 2.5: 10 over the root of 4.
  EXPECT_EQ(5.0, vocabLLR(model, {"mine", "mine", "mine", "mine"}));
  // The clip works on both sides, and a single token is divided by the root of 1, so the result is
  // the lower limit itself.
  EXPECT_EQ(-2.5, vocabLLR(model, {"theirs"}));
  // With no usable "<oov>", unknown and cell-less tokens count as zero
  // counts, which the equal totals make a ratio of 0.
  EXPECT_EQ(0.0, vocabLLR(model, {"listed", "unheard"}));
  model.vocab["<oov>"] = Cell{1000, 0};
  EXPECT_EQ(2.5, vocabLLR(model, {"listed"}));
  EXPECT_EQ(2.5, vocabLLR(model, {"unheard"}));
  // The token's own counts are fine here. The negative total alone must lead to the refusal.
  model.totals = {-100, 100};
  EXPECT_EQ("that profile does not score: a count went to zero or below",
            sentenceOf<ScoringError>([&] { vocabLLR(model, {"mine"}); }));
}

TEST(ScoringTest, TheStackerHoldsItsEnds) {
  const std::vector<double> zero = {0, 0, 0};
  // Inputs equal to the means give a sum of 0, and the logistic of 0 is 0.5.
  EXPECT_EQ(0.5, applyStacker({{1, 1, 1}, 0, zero, {1, 1, 1}}, zero));
  EXPECT_EQ(0.9999999999999065, applyStacker({zero, 30, zero, {1, 1, 1}}, zero));
  // The sum is held between -30 and 30 before the logistic, so 1000 gives the same score as 30,
  // and -31 below the same as -30. A score therefore never quite reaches 0 or 1.
  EXPECT_EQ(0.9999999999999065, applyStacker({zero, 1000, zero, {1, 1, 1}}, zero));
  EXPECT_EQ(1 / (std::exp(30.0) + 1), applyStacker({zero, -30, zero, {1, 1, 1}}, zero));
  EXPECT_EQ(9.357622968839299e-14, applyStacker({zero, -30, zero, {1, 1, 1}}, zero));
  EXPECT_EQ(9.357622968839299e-14, applyStacker({zero, -31, zero, {1, 1, 1}}, zero));
  EXPECT_EQ("that profile does not score: the stacker divides by nothing", sentenceOf<ScoringError>([&] {
              applyStacker({{1, 1, 1}, 0, zero, {1, 0, 1}}, zero);
            }));
  // The weights are all 0, so the third input could not change the score, yet its zero divisor is
  // still refused.
  EXPECT_EQ("that profile does not score: the stacker divides by nothing", sentenceOf<ScoringError>([&] {
              applyStacker({zero, 0, zero, {1, 1, 0}}, zero);
            }));
}

TEST(ScoringTest, Verdicts) {
  Profile profile;
  profile.cuts = {0.3, 0.7};
  const struct {
    double score;
    const char* verdict;
  } kCases[] = {{0.7, "yes"}, {0.9, "yes"}, {0.3, "no"}, {0.1, "no"}, {0.5, "maybe"}, {std::nan(""), "maybe"}};
  // Both cuts belong to their verdict: 0.7 is "yes" and 0.3 is "no". NaN fails both comparisons
  // and falls through to "maybe".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.score);
    EXPECT_STREQ(c.verdict, verdict(profile, c.score));
  }
  profile.cuts = {0.6, 0.4};  // crossed cuts: a score at both is "yes"
  EXPECT_STREQ("yes", verdict(profile, 0.5));
  // Only the "no" cut holds for 0.39, since it lies below both 0.4 and 0.6. With crossed cuts no
  // ordinary number is left for "maybe".
  EXPECT_STREQ("no", verdict(profile, 0.39));
}

TEST(ScoringTest, VerifyRefusesRowsThatComeApart) {
  EXPECT_EQ(1u, verify(flat(0, 0.5)));
  // A flat profile with b of 0 scores exactly 0.5. A stored score off by 0.9e-9 still passes,
  // while one off by 2e-9 is refused below, so the allowance lies between the two.
  EXPECT_EQ(1u, verify(flat(0, 0.5 + 0.9e-9)));
  EXPECT_EQ(
      "check row 0 scores 0.500000000000 here and 0.500000002000 where it was fitted \u2014 the two "
      "implementations have come apart",
      sentenceOf<ScoringError>([] { verify(flat(0, 0.500000002)); }));
  EXPECT_EQ(
      "check row 0 scores 0.500000000000 here and nan where it was fitted \u2014 the two implementations have "
      "come apart",
      sentenceOf<ScoringError>([] { verify(flat(0, std::nan(""))); }));

  Profile misread = flat(0, 0.5);
  // The stored score stays right, so only the features can fail. One is changed, one is missing
  // and one is extra; all three kinds count as differences, and the sentence lists them by name in
  // alphabetical order.
  misread.checks[0].feats = features(misread.checks[0].msg);
  misread.checks[0].feats->at("hour") = "4";
  misread.checks[0].feats->erase("gap");
  misread.checks[0].feats->emplace("zebra", "1");
  EXPECT_EQ("check row 0: this computer reads gap, hour, zebra differently from whatever fitted the profile",
            sentenceOf<ScoringError>([&] { verify(misread); }));

  Profile second = flat(0, 0.5);
  second.checks.push_back(second.checks[0]);
  // The first row passes, so the refusal shows that verify goes on to later rows. A time of 1e15
  // seconds is too large to be used for features.
  second.checks[1].msg.ts = 1e15;
  EXPECT_EQ("that profile does not score: a check message has an unusable time",
            sentenceOf<ScoringError>([&] { verify(second); }));
}

TEST(ScoringTest, FormatsAsPrintfWithNanUnsigned) {
  EXPECT_EQ("0.123456789012", formatted(0.1234567890123));
  // printf may write a NaN with its sign bit set as "-nan"; the sentences need one spelling on
  // every platform.
  EXPECT_EQ("nan", formatted(-std::nan("")));
  EXPECT_EQ("-1.000000000000", formatted(-1));
}

}  // namespace
}  // namespace vellacort::service::Scoring
