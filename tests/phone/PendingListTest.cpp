/*
 * Reads an answer with waiting requests, a nudge and open allowances through PendingList::from.
 * The three members are read separately and leniently, so a bad one does not make the whole answer
 * fail. The second argument is the phone's clock, which turns the remaining seconds of an
 * allowance into a time of expiry.
 */
#include "phone/PendingList.hpp"

#include <gtest/gtest.h>

namespace vellacort::phone {
namespace {

constexpr double kPendingNow = 1'700'000'000.0;

TEST(PendingListTest, ReadsAnEmptyAnswerAsNothingAtAll) {
  const PendingList list = PendingList::from(nlohmann::json::object(), kPendingNow);
  EXPECT_TRUE(list.rows.empty());
  EXPECT_FALSE(list.nudge);
  EXPECT_FALSE(list.allowances);
}

TEST(PendingListTest, KeepsReadableRowsInTheirOrderAndDropsTheRest) {
  // A row needs a text id and a numeric expiry: x has its expiry as text and another row has no
  // id, so both go. An empty id is kept, and the expiries 20, 5, 10 show that nothing is sorted.
  const PendingList list = PendingList::from({{"pending",
                                               {{{"request_id", "b"}, {"expires_at", 20}},
                                                {{"request_id", "x"}, {"expires_at", "30"}},
                                                {{"expires_at", 40}},
                                                {{"request_id", ""}, {"expires_at", 5}},
                                                {{"request_id", "a"}, {"expires_at", 10}}}}},
                                             kPendingNow);
  EXPECT_EQ((std::vector<PendingList::Row>{{"b", 20}, {"", 5}, {"a", 10}}), list.rows);
  // A list holding anything but objects is no list of rows.
  EXPECT_TRUE(
      PendingList::from({{"pending", {{{"request_id", "b"}, {"expires_at", 20}}, 5}}}, kPendingNow).rows.empty());
}

TEST(PendingListTest, ReadsTheNudgeLeniently) {
  const struct {
    const char* why;
    nlohmann::json nudge;
    // Without a kind there is no nudge at all, while a missing expiry reads as 0.
    std::optional<Nudge> read;
  } kCases[] = {
      {"whole", {{"id", "n1"}, {"kind", "secret"}, {"expires_at", 99}}, Nudge{"n1", "secret", 99}},
      {"no expiry", {{"id", "n1"}, {"kind", "secret"}}, Nudge{"n1", "secret", 0}},
      {"no kind", {{"id", "n1"}}, std::nullopt},
      {"not an object", "n1", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.read, PendingList::from({{"nudge", c.nudge}}, kPendingNow).nudge);
  }
  EXPECT_STREQ("secret", Nudge::secret);
}

TEST(PendingListTest, ReadsAllowancesOnThePhonesClock) {
  // An allowance needs an id that is not empty, a name, which may be empty, and more than 0
  // seconds. The 2^53 seconds of r7 are past the range taken, so only r1 and r2 remain.
  const PendingList list = PendingList::from(
      {{"allowances",
        {{{"request_id", "r1"}, {"name", "github"}, {"seconds_left", 90}, {"client", "claude"}, {"uses", 2}},
         {{"request_id", "r2"}, {"name", ""}, {"seconds_left", 1}},
         {{"request_id", "r3"}, {"name", "n"}, {"seconds_left", 0}},
         {{"request_id", "r4"}, {"name", "n"}, {"seconds_left", -4}},
         {{"request_id", ""}, {"name", "n"}, {"seconds_left", 4}},
         {{"request_id", "r6"}, {"seconds_left", 4}},
         {{"request_id", "r7"}, {"name", "n"}, {"seconds_left", 9007199254740992LL}}}}},
      kPendingNow);
  ASSERT_TRUE(list.allowances);
  ASSERT_EQ(2u, list.allowances->size());
  const OpenAllowance& first = (*list.allowances)[0];
  EXPECT_EQ((OpenAllowance{"r1", "github", "claude", kPendingNow + 90, 2}), first);
  EXPECT_EQ((OpenAllowance{"r2", "", "", kPendingNow + 1, 0}), (*list.allowances)[1]);
  EXPECT_EQ(90, first.secondsLeft(kPendingNow));
  // Half a second is left of the 90 and is rounded up to 1; after the expiry the count stops at 0
  // instead of going to -110.
  EXPECT_EQ(1, first.secondsLeft(kPendingNow + 89.5));
  EXPECT_EQ(0, first.secondsLeft(kPendingNow + 200));
  EXPECT_EQ("r1", first.id());
}

// An empty list says that no allowance is open; a missing or unreadable one leaves the optional
// empty, so it must be tested before use.
TEST(PendingListTest, TellsNoListFromAnEmptyList) {
  const auto empty = PendingList::from({{"allowances", nlohmann::json::array()}}, kPendingNow).allowances;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(PendingList::from({{"allowances", "none"}}, kPendingNow).allowances);
}

}  // namespace
}  // namespace vellacort::phone
