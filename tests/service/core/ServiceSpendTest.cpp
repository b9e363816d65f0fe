// Spending credentials and ending standing approvals: a delivered value is
// handed out once, only to the agent process that raised the request (or
// an admin), and never after its lifetime or the approval's grace.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"

namespace vellacort::service {
namespace {

using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

// Adds a shortcut to the state most spend tests start from: a call the phone has approved, with
// its value delivered and not yet taken.
class ServiceSpendTest : public ServiceFixture {
 protected:
  // The returned copy was made before the approval was sent, so its state is out of date. Tests
  // use its id and read the present state through service().request().
  StoredRequest approvedCall(const std::string& value = "ghp_secret") {
    const StoredRequest request = raiseCall();
    send(yesWithValue(request, value));
    return request;
  }
};

// A process that did not raise the request gets the same sentence as for an unknown id, so it
// cannot learn that the request exists. The owner is told the real state, pending or denied.
TEST_F(ServiceSpendTest, RefusesWhatCannotBeSpentAndLeavesTheStoreOfValuesAlone) {
  const StoredRequest pending = raiseCall();
  const StoredRequest denied = raiseCall();
  service().deny(denied.id, "lan", nullptr);
  const StoredRequest held = approvedCall();
  const struct {
    const char* why;
    std::string id;
    Asker asker;
    std::string sentence;
  } kCases[] = {
      {"an unknown id", "r0000000000000000", Asker::administrator(), "no such request"},
      {"a pending request", pending.id, Asker::agent(kAgent), "that request is pending"},
      {"a denied request", denied.id, Asker::agent(kAgent), "that request is denied"},
      {"another agent's approved request", held.id, Asker::agent(kOtherAgent), "no such request"},
      {"an agent whose process is unknown", held.id, Asker::agent(std::nullopt), "no such request"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { service().spendCredential(c.id, c.asker); }));
  }
  EXPECT_TRUE(journaled("spent").empty());
  // The refused spends must not use up the value: it is still waiting, the request is still
  // approved, and the last line can still collect it.
  EXPECT_TRUE(service().credentialWaiting(held.id));
  EXPECT_EQ(RequestState::approved, service().request(held.id)->state);
  // An administrator did not raise this request and is still given the value.
  EXPECT_EQ("ghp_secret", text(service().spendCredential(held.id, Asker::administrator()).value.view()));
}

// The first late spend finds the value gone and marks the request taken, so a second one gets a
// different sentence.
TEST_F(ServiceSpendTest, RefusesAValueThatOutlivedItsLifetimeAndCountsTheRequestTaken) {
  const StoredRequest request = approvedCall();
  clock_.advance(120);
  EXPECT_EQ("that credential is gone \u2014 it expired or was already taken",
            sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));
  EXPECT_EQ(RequestState::taken, service().request(request.id)->state);
  EXPECT_EQ("that approval was already spent",
            sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));
}

// After 900 seconds the value is also past the lifetime that ended it at 120 in the test above.
// The sentence is about the approval, so its grace is judged first, and the request ends as
// expired, not taken.
TEST_F(ServiceSpendTest, RefusesAnApprovalPastItsGrace) {
  const StoredRequest request = approvedCall();
  clock_.advance(300 + 600);
  EXPECT_EQ("that approval went stale",
            sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));
  EXPECT_EQ(RequestState::expired, service().request(request.id)->state);
}

TEST_F(ServiceSpendTest, JournalsADashForARequestWithoutAClient) {
  // Raised directly so that the client can be left out. The agent is still set, since the spend
  // below is matched against it.
  const StoredRequest request = service().raise(
      {.operation = "http.request", .credentialName = "github", .wire = wire("github"), .agent = kAgent});
  send(yesWithValue(request, "v"));
  service().spendCredential(request.id, Asker::agent(kAgent));
  EXPECT_EQ((std::vector<Line>{{{"request", request.id}, {"credential", "github"}, {"client", "-"}}}),
            journaled("spent"));
}

// Two threads of the same agent race for one value; exactly one may get it. A single round could
// miss a bad interleaving, so the race is run 25 times.
TEST_F(ServiceSpendTest, HandsTheValueToOneOfTwoSpendsAtOnce) {
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // The value differs in each round, so one left over from an earlier round cannot pass for this
    // one.
    const StoredRequest request = approvedCall("ghp_" + std::to_string(round));
    // Holds both threads until the two have started, so that their spends overlap as closely as
    // possible.
    std::barrier start(2);
    std::string results[2];
    std::thread spenders[2];
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it. Each thread writes only its
      // own slot, and the slots are read after both joins, so no lock is needed.
      spenders[i] = std::thread([&, i] {
        start.arrive_and_wait();
        std::string spent;
        const std::string outcome = outcomeOf<ServiceError>(
            [&] { spent = text(service().spendCredential(request.id, Asker::agent(kAgent)).value.view()); });
        results[i] = outcome == kAccepted ? spent : outcome;
      });
    }
    for (auto& spender : spenders) {
      spender.join();
    }
    // Either thread may win. Sorting puts the value first, since "ghp_" comes before "that", and
    // the checks need not know the winner.
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ("ghp_" + std::to_string(round), results[0]);
    EXPECT_EQ("that approval was already spent", results[1]);
  }
}

// Opens three standing approvals, ends one by its id and the rest together, and checks that each
// keeps the reason it was ended with.
TEST_F(ServiceSpendTest, EndsStandingApprovalsWithTheirReason) {
  EXPECT_FALSE(service().endAllowance("r0000000000000000", "phone"));
  EXPECT_TRUE(journaled("allowance-ended").empty());

  know({{"github", "bearer"}, {"stripe", "api_key"}});
  std::vector<std::string> ids;
  // github appears twice under different agents. These stay two separate allowances, so three are
  // open and not two.
  const std::pair<const char*, AgentProcess> kOpened[] = {
      {"github", kAgent}, {"stripe", kAgent}, {"github", kOtherAgent}};
  for (const auto& [secret, process] : kOpened) {
    const StoredRequest request = raiseCall(secret, process);
    auto offer = SoftPhone::offer(request.id, secret, "v");
    // Asking for a hold is what makes this approval a standing one.
    offer["hold_seconds"] = 600;
    send(yesWith(request, offer));
    ids.push_back(request.id);
  }
  ASSERT_EQ(3u, service().openAllowances().size());

  EXPECT_TRUE(service().endAllowance(ids[0], "phone"));
  // Ending it again reports false and adds no event, which the count of three below depends on.
  EXPECT_FALSE(service().endAllowance(ids[0], "phone"));
  EXPECT_EQ(
      (Line{{"request", ids[0]}, {"credential", "github"}, {"why", "phone"}, {"uses", "0"}, {"client", "claude"}}),
      journaled("allowance-ended").back());

  service().endAllowances("sleep");
  EXPECT_TRUE(service().openAllowances().empty());
  const auto ended = events("allowance.ended");
  // One event for the phone and two for sleep. The test stops here on another count, because the
  // lines below index into the list.
  ASSERT_EQ(3u, ended.size());
  EXPECT_EQ((nlohmann::json{{"event", "allowance.ended"}, {"request_id", ids[0]}, {"why", "phone"}}), ended[0]);
  EXPECT_EQ("sleep", ended[1]["why"]);
  EXPECT_EQ("sleep", ended[2]["why"]);
}

}  // namespace
}  // namespace vellacort::service
