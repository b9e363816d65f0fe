// A phone leaving this computer, forgotten or replaced with a recovery
// code, takes what it granted with it: its standing approvals end, its
// approvals no agent has used yet are withdrawn with a sentence, and the
// agent's next call waits for the phone that is paired now. What was
// already spent stays spent.
#include <gtest/gtest.h>

#include "service/road/Recovery.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"

namespace vellacort::service {
namespace {

using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

constexpr const char* kLeavingCode = "abcde-fghjk";
constexpr const char* kForgottenSentence = "the phone that approved that request was forgotten here \u2014 ask again";
constexpr const char* kRecoveredSentence =
    "the phone that approved that request was replaced with a recovery code \u2014 ask again";

enum class PhoneLeaving { forget, recover, forgetThenPairAnother };
enum class PhoneGrant { standing, approvedUnused };

struct LeavingCase {
  const char* name;
  PhoneLeaving leaving;
  PhoneGrant grant;
};

// PrintTo names a case by its name in gtest's messages.
void PrintTo(const LeavingCase& c, std::ostream* out) { *out << c.name; }

class ServicePhoneLeavesTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The paired phone holds one recovery code, as a pairing gives ten.
    Device record = phone_.device();
    record.recovery = Recovery::hashes({kLeavingCode});
    ServiceParts::devices(service()).put(record);
  }

  // standing approves a call with a window of ten minutes and spends it,
  // leaving the window open for the agent's next call.
  StoredRequest standing() {
    const StoredRequest first = raiseCall();
    auto offer = SoftPhone::offer(first.id, "github", "ghp_lost_phone");
    offer["hold_seconds"] = 600;
    send(yesWith(first, offer));
    service().spendCredential(first.id, Asker::agent(kAgent));
    return first;
  }

  // leave makes the fixture's phone leave as `leaving` says; the phone that
  // takes its record, or pairs after it, is `next`.
  void leave(PhoneLeaving leaving, const SoftPhone& next) {
    switch (leaving) {
      case PhoneLeaving::forget:
        ASSERT_TRUE(service().forgetDevice(phone_.deviceID()));
        return;
      case PhoneLeaving::recover: {
        const Device keys = next.device();
        service().recoverPhone(kLeavingCode, "", OfferedKeys::make(keys.spki, keys.pq, keys.cloudKey),
                               phone_.deviceID());
        return;
      }
      case PhoneLeaving::forgetThenPairAnother:
        ASSERT_TRUE(service().forgetDevice(phone_.deviceID()));
        next.pairWith(service());
        return;
    }
  }

  // nextCall is how the agent's next call for the same secret ends at
  // once: "pending" while it waits for a phone, or the refusal's sentence.
  std::string nextCall() {
    std::string state;
    const std::string outcome = outcomeOf<ServiceError>([&] {
      Fields fields;
      fields.set("client", "claude");
      const StoredRequest next = service().raise({.operation = "http.request",
                                                  .fields = fields,
                                                  .credentialName = "github",
                                                  .wire = wire("github"),
                                                  .agent = kAgent,
                                                  .allowed = service().useAllowance("github", kAgent)});
      state = std::string(toString(next.state));
    });
    return outcome == kAccepted ? state : outcome;
  }
};

class ServicePhoneLeavesTableTest : public ServicePhoneLeavesTest, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(ServicePhoneLeavesTableTest, EndsWhatThePhoneGranted) {
  const LeavingCase& c = GetParam();
  const SoftPhone next(c.leaving == PhoneLeaving::recover ? phone_.deviceID() : "phone-b");
  const bool recovered = c.leaving == PhoneLeaving::recover;
  const std::string why = recovered ? "recovered" : "forgotten";

  std::optional<StoredRequest> spent;
  std::optional<StoredRequest> unused;
  if (c.grant == PhoneGrant::standing) {
    spent = standing();
    ASSERT_EQ(1u, service().openAllowances().size());
  } else {
    unused = raiseCall();
    send(yesWithValue(*unused, "ghp_lost_phone"));
  }

  leave(c.leaving, next);

  if (recovered) {
    EXPECT_EQ(1u, journaled("recovered").size());
    EXPECT_TRUE(journaled("forgotten").empty());
  } else {
    EXPECT_EQ((std::vector<Line>{{{"device", phone_.deviceID()}}}), journaled("forgotten"));
  }
  if (spent) {
    // The window it opened ends, said so, and what it spent stays spent.
    EXPECT_TRUE(service().openAllowances().empty());
    const auto ended = journaled("allowance-ended");
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ(spent->id, ended[0].at("request"));
    EXPECT_EQ(why, ended[0].at("why"));
    EXPECT_EQ(RequestState::taken, service().request(spent->id)->state);
  }
  if (unused) {
    // The approval no agent used is withdrawn, its value wiped, and the
    // agent that comes for it is told why.
    EXPECT_FALSE(service().credentialWaiting(unused->id));
    EXPECT_EQ(RequestState::withdrawn, service().request(unused->id)->state);
    EXPECT_EQ((std::vector<Line>{{{"request", unused->id}, {"client", "claude"}, {"why", why}}}),
              journaled("withdrawn"));
    EXPECT_EQ(recovered ? kRecoveredSentence : kForgottenSentence,
              sentenceOf<ServiceError>([&] { service().spendCredential(unused->id, Asker::agent(kAgent)); }));
  }

  // The next call is never approved without the phone paired now: it
  // waits for it, or is refused when no phone is left.
  EXPECT_EQ(c.leaving == PhoneLeaving::forget ? "no phone is paired with this computer" : "pending", nextCall());
  EXPECT_EQ(1u, journaled("approved").size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServicePhoneLeavesTableTest,
    ::testing::Values(LeavingCase{"ForgetWithAStandingApproval", PhoneLeaving::forget, PhoneGrant::standing},
                      LeavingCase{"ForgetWithAnApprovalUnused", PhoneLeaving::forget, PhoneGrant::approvedUnused},
                      LeavingCase{"RecoverWithAStandingApproval", PhoneLeaving::recover, PhoneGrant::standing},
                      LeavingCase{"RecoverWithAnApprovalUnused", PhoneLeaving::recover, PhoneGrant::approvedUnused},
                      LeavingCase{"ForgetAndPairWithAStandingApproval", PhoneLeaving::forgetThenPairAnother,
                                  PhoneGrant::standing},
                      LeavingCase{"ForgetAndPairWithAnApprovalUnused", PhoneLeaving::forgetThenPairAnother,
                                  PhoneGrant::approvedUnused}),
    [](const ::testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

TEST_F(ServicePhoneLeavesTest, AGrantHandedOutBeforeTheRecoverySettlesNothing) {
  standing();
  // The broker took the grant; the phone's record is taken over before the
  // grant settles the call it was taken for.
  std::optional<Allowances::Use> grant = service().useAllowance("github", kAgent);
  ASSERT_TRUE(grant.has_value());
  leave(PhoneLeaving::recover, SoftPhone(phone_.deviceID()));
  Fields fields;
  fields.set("client", "claude");
  EXPECT_EQ(kRecoveredSentence, sentenceOf<ServiceError>([&] {
              service().raise({.operation = "http.request",
                               .fields = fields,
                               .credentialName = "github",
                               .wire = wire("github"),
                               .agent = kAgent,
                               .allowed = std::move(grant)});
            }));
  const auto withdrawn = journaled("withdrawn");
  ASSERT_EQ(1u, withdrawn.size());
  EXPECT_EQ("recovered", withdrawn[0].at("why"));
  EXPECT_FALSE(service().credentialWaiting(withdrawn[0].at("request")));
  EXPECT_EQ(RequestState::withdrawn, service().request(withdrawn[0].at("request"))->state);
}

TEST_F(ServicePhoneLeavesTest, ForgettingAnotherPhoneEndsNothingOfThisOne) {
  SoftPhone("phone-b").pairWith(service());
  standing();
  const StoredRequest unused = raiseCall();
  send(yesWithValue(unused, "v"));
  ASSERT_TRUE(service().forgetDevice("phone-b"));
  EXPECT_FALSE(service().forgetDevice("phone-b"));
  EXPECT_EQ(1u, journaled("forgotten").size());
  EXPECT_EQ(1u, service().openAllowances().size());
  EXPECT_TRUE(service().credentialWaiting(unused.id));
  EXPECT_EQ("approved", nextCall());
}

}  // namespace
}  // namespace vellacort::service
