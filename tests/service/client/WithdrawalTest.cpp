// A call's withdrawal: whichever of the raise and the withdrawal comes
// second cancels the request, exactly once; once committed, nothing is
// cancelled and the call goes on.
#include "service/client/Withdrawal.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellacort::service {
namespace {

TEST(WithdrawalTest, TheSecondOfRaiseAndWithdrawCancelsAndTheCallStops) {
  // Each case is a script of steps run in order on one thread, so both orders of raise and
  // withdraw are covered without depending on timing.
  enum class Step { raise, withdraw, commit };
  const struct {
    const char* why;
    std::vector<Step> steps;
    std::vector<bool> answers;  // what raise and commit gave, in order
    std::vector<std::string> cancelled;
  } kCases[] = {
      {"never withdrawn", {Step::raise, Step::commit}, {true, true}, {}},
      {"withdrawn while it waits", {Step::raise, Step::withdraw, Step::commit}, {true, false}, {"r1"}},
      {"withdrawn while it was raised", {Step::withdraw, Step::raise, Step::commit}, {false, false}, {"r1"}},
      {"withdrawn after the commit", {Step::raise, Step::commit, Step::withdraw}, {true, true}, {}},
      {"withdrawn twice", {Step::raise, Step::withdraw, Step::withdraw}, {true}, {"r1"}},
      {"withdrawn before anything", {Step::withdraw, Step::commit}, {false}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> cancelled;
    // The callback writes to cancelled by reference, so cancelled is declared first and outlives
    // the withdrawal that may call it.
    Withdrawal withdrawal([&](const std::string& id) { cancelled.push_back(id); });
    std::vector<bool> answers;
    for (Step step : c.steps) {
      switch (step) {
        case Step::raise:
          answers.push_back(withdrawal.raised("r1"));
          break;
        case Step::withdraw:
          withdrawal.withdraw();
          break;
        case Step::commit:
          answers.push_back(withdrawal.commit());
          break;
      }
    }
    // A withdraw gives no answer, so the answers can be fewer than the steps: "withdrawn twice"
    // has three steps and only the raise's true.
    EXPECT_EQ(c.answers, answers);
    EXPECT_EQ(c.cancelled, cancelled);
    // withdrawn() tells that a withdrawal was asked for, not that it took effect: after a commit
    // it is still true, though nothing was cancelled.
    EXPECT_EQ(std::find(c.steps.begin(), c.steps.end(), Step::withdraw) != c.steps.end(), withdrawal.withdrawn());
  }
}

// The error must not leave withdraw(), or the test would end there, and the refused commit shows
// the withdrawal was noted all the same.
TEST(WithdrawalTest, ACancelThatThrowsStillStopsTheCall) {
  Withdrawal withdrawal([](const std::string&) { throw std::runtime_error("the socket is gone"); });
  EXPECT_TRUE(withdrawal.raised("r1"));
  withdrawal.withdraw();
  EXPECT_FALSE(withdrawal.commit());
}

TEST(WithdrawalTest, ARaceOfRaiseAndWithdrawCancelsExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    // The callback may run on either thread, so the count is atomic, and it is read only after
    // both joins.
    std::atomic<int> cancels = 0;
    Withdrawal withdrawal([&](const std::string&) { ++cancels; });
    std::thread raising([&] { withdrawal.raised("r1"); });
    std::thread giving([&] { withdrawal.withdraw(); });
    raising.join();
    giving.join();
    ASSERT_EQ(1, cancels.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace vellacort::service
