// Raising requests: the checks of an ask, the canonical request and its
// digest, the summary, the binding and the signed payload the phone
// fetches, cancelling, settling through a standing approval, and nudges.
#include <gtest/gtest.h>

#include <set>

#include "crypto/Sha.hpp"
#include "service/core/RaiseRate.hpp"
#include "service/core/Summary.hpp"
#include "service/tripwire/Tripwire.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using testing::sentenceOf;

// Adds nothing to the fixture but a name for the suite. gtest builds a new fixture for each test,
// so requests, journal lines and clock moves do not carry over from one test to the next.
class ServiceRaiseTest : public ServiceFixture {};

TEST_F(ServiceRaiseTest, RefusesAnAskWithTheSentenceShownAndKeepsNothing) {
  Fields badKey;
  badKey.set("Reason", "capital letters are not canonical");
  // Where a row has two faults, its sentence pins the order of the checks. "Bad" with "Not A Name"
  // reports the operation, and gitlab with no phone paired reports the unknown secret, not the
  // missing phone.
  const struct {
    const char* why;
    std::string operation;
    std::optional<std::string> credential;
    Fields fields;
    bool paired;
    std::string sentence;
  } kCases[] = {
      {"an upper-case operation", "Http.request", {}, {}, true, "that is not an operation name"},
      {"an operation starting with a digit", "1http", {}, {}, true, "that is not an operation name"},
      {"the operation is looked at before the secret", "Bad", "Not A Name", {}, true, "that is not an operation name"},
      {"a secret's name that is not an id", "http.request", "Git Hub", {}, true, "that is not a secret's name"},
      {"a secret no phone announced", "http.request", "gitlab", {}, true, "no phone here holds a secret called gitlab"},
      {"an unknown secret even with no phone",
       "http.request",
       "gitlab",
       {},
       false,
       "no phone here holds a secret called gitlab"},
      {"no phone paired", "http.request", "github", {}, false, "no phone is paired with this computer"},
      {"a field the canonical text cannot hold", "deploy.run", {}, badKey, true, "key not canonical: Reason"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The rows share one service, so each sets the pairing it needs. The result of forgetDevice is
    // ignored because two rows in a row ask for no phone, and the second finds it already gone.
    // github stays a known name after that, which lets its row reach the pairing check.
    if (c.paired) {
      phone_.pairWith(service());
    } else {
      service().forgetDevice(phone_.deviceID());
    }
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] {
                service().raise({.operation = c.operation, .fields = c.fields, .credentialName = c.credential});
              }));
    // Looked at inside the loop, so that a request left behind is reported under the row that left
    // it.
    EXPECT_TRUE(service().pendingRequests().empty());
    EXPECT_TRUE(journaled("raised").empty());
  }
}

TEST_F(ServiceRaiseTest, StoresTheCanonicalRequestItsDigestAndSummary) {
  Fields fields;
  fields.set("reason", "read the profile");
  fields.set("client", "claude");
  // The secret named in credentialName overrides a "credential" field the agent filled in itself.
  // Otherwise the phone would show one secret while another was asked for. The canonical text
  // below holds "github", not this text.
  fields.set("credential", "something the agent made up");
  const StoredRequest request = service().raise({.operation = "http.request",
                                                 .fields = fields,
                                                 .credentialName = "github",
                                                 .wire = wire("github"),
                                                 .agent = kAgent});

  // Keys stand in alphabetical order at both levels with no spaces between them, although the
  // fields were set as reason, client, credential. The expiry is the issue time plus the default
  // window: 1700000000 + 300 = 1700000300.
  const std::string canonical = R"({"daemon_id":"vellacort-0a1b2c3d","expires_at":1700000300,)"
                                R"("fields":{"client":"claude","credential":"github","reason":"read the profile"},)"
                                R"("issued_at":1700000000,"operation":"http.request","request_id":")" +
                                request.id + R"(","version":1})";
  EXPECT_EQ(canonical, request.canonical);
  // The digest covers exactly these bytes, so a change in key order or spacing alone would give
  // another digest and break the phone's check.
  EXPECT_EQ(crypto::Sha256::hex(crypto::bytesOf(canonical)), request.digest);
  // An id is the letter r followed by 16 more characters.
  EXPECT_EQ(17u, request.id.size());
  EXPECT_EQ('r', request.id.front());
  EXPECT_EQ(RequestState::pending, request.state);
  EXPECT_EQ(1'700'000'000, request.issuedAt);
  EXPECT_EQ(1'700'000'300, request.expiresAt);
  EXPECT_EQ("http.request \u00b7 github \u2014 read the profile", request.summary);
  EXPECT_EQ(std::optional<std::string>("github"), request.fields.text("credential"));
  EXPECT_EQ(wire("github"), request.http);
  EXPECT_EQ(std::optional(kAgent), request.agentProcess);
  EXPECT_FALSE(request.notice);
  EXPECT_EQ(request, service().request(request.id));

  const auto raised = journaled("raised");
  ASSERT_EQ(1u, raised.size());
  // The journal line names the secret and the client but leaves out the reason the agent gave.
  EXPECT_EQ((Line{{"request", request.id},
                  {"operation", "http.request"},
                  {"credential", "github"},
                  {"client", "claude"},
                  {"off-profile", "false"}}),
            raised[0]);
}

// A requested window is held between 120 and 7200 seconds: 30 is raised to 120, 100000 is cut to
// 7200, and 600 passes unchanged. With no ttl given the window is 300.
TEST_F(ServiceRaiseTest, GivesEachRequestTheConfiguredWindow) {
  const struct {
    std::optional<std::int64_t> ttl;
    std::int64_t window;
  } kCases[] = {{30, 120}, {100000, 7200}, {std::nullopt, 300}, {600, 600}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ttl.value_or(-1));
    const auto request = service().raise({.operation = "deploy.run", .ttlSeconds = c.ttl});
    EXPECT_EQ(c.window, request.expiresAt - request.issuedAt);
  }
}

TEST_F(ServiceRaiseTest, SummarisesTheOperationTheSecretAndTheReason) {
  // The a's fill the 80 characters that are kept, so a single b in the summary would show a cut
  // made too late.
  const std::string longReason = std::string(80, 'a') + std::string(120, 'b');
  const struct {
    const char* why;
    std::vector<std::pair<std::string, FieldValue>> fields;
    std::string summary;
  } kCases[] = {
      {"nothing but the operation", {}, "mail.send"},
      {"the secret and the reason",
       {{"credential", FieldValue::text("github")}, {"reason", FieldValue::text("list the open issues")}},
       "mail.send \u00b7 github \u2014 list the open issues"},
      {"a reason of 200 characters is cut to 80",
       {{"reason", FieldValue::text(longReason)}},
       "mail.send \u2014 " + std::string(80, 'a')},
      {"a reason that is a number is left out", {{"reason", FieldValue::number(7)}}, "mail.send"},
      {"a credential that is a list is left out", {{"credential", FieldValue::list({"a"})}}, "mail.send"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    Fields fields;
    for (const auto& [name, value] : c.fields) {
      fields.put(name, value);
    }
    EXPECT_EQ(c.summary, Summary::of("mail.send", fields));
  }
  // The cut counts characters, not bytes.
  Fields accented;
  std::string reason;
  // Each é takes two bytes in UTF-8, so 90 of them make 180 bytes and the first 80 characters end
  // at byte 160. A cut by bytes would have kept just 40 characters, or could have split one in
  // half.
  for (int i = 0; i < 90; ++i) {
    reason += "\u00e9";
  }
  accented.set("reason", reason);
  EXPECT_EQ("mail.send \u2014 " + reason.substr(0, 160), Summary::of("mail.send", accented));

  // With no secret named, an agent's own "credential" text field shows.
  Fields own;
  // No credentialName is given here, so nothing overrides the agent's field, unlike in the test of
  // the canonical text.
  own.set("credential", "my-own");
  EXPECT_EQ("deploy.run \u00b7 my-own", service().raise({.operation = "deploy.run", .fields = own}).summary);
}

TEST_F(ServiceRaiseTest, SignsTheBindingInThePayloadThePhoneFetches) {
  const StoredRequest request = raiseCall();
  // The signed text is six parts joined by line feeds with none at the end: the scheme, the
  // daemon, the request, its digest, and the issue and expiry times. The digest brings the whole
  // canonical text under the signature.
  const std::string binding =
      "vellacort-v1\nvellacort-0a1b2c3d\n" + request.id + "\n" + request.digest + "\n1700000000\n1700000300";
  EXPECT_EQ(binding, text(service().binding(request)));

  const nlohmann::json payload = service().requestPayload(request);
  std::vector<std::string> keys;
  // A nlohmann::json object iterates in key order, which makes this comparison steady. The exact
  // list also shows that a request without a notice carries neither "notice" nor "notice_sig".
  for (const auto& [key, value] : payload.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ((std::vector<std::string>{"canonical", "daemon_id", "daemon_sig", "daemon_sig_pq", "digest", "expires_at",
                                      "issued_at", "ok", "request_id", "summary", "version"}),
            keys);
  EXPECT_EQ(true, payload["ok"]);
  EXPECT_EQ(1, payload["version"]);
  EXPECT_EQ(kDaemonID, payload["daemon_id"]);
  EXPECT_EQ(request.id, payload["request_id"]);
  EXPECT_EQ(request.canonical, payload["canonical"]);
  EXPECT_EQ(request.digest, payload["digest"]);
  EXPECT_EQ(request.issuedAt, payload["issued_at"]);
  EXPECT_EQ(request.expiresAt, payload["expires_at"]);
  EXPECT_EQ(request.summary, payload["summary"]);

  const auto spki = ServiceParts::identity(service()).spki();
  const auto pq = ServiceParts::identity(service()).pqPublicKey();
  EXPECT_TRUE(SoftPhone::trusts(payload, spki, pq));
  // One second more on the expiry must be enough to lose the phone's trust, since the signatures
  // cover the original time and the payload repeats it outside the canonical text.
  nlohmann::json changed = payload;
  changed["expires_at"] = request.expiresAt + 1;
  EXPECT_FALSE(SoftPhone::trusts(changed, spki, pq));
}

TEST_F(ServiceRaiseTest, SignsANoticeOnlyWhenItIsFitToSign) {
  StoredRequest request = raiseBare();
  // The notice is set on this copy and not in the store; requestPayload builds the payload from
  // the record it is given.
  request.notice = "this does not read like you";
  nlohmann::json payload = service().requestPayload(request);
  ASSERT_TRUE(payload.contains("notice_sig"));
  EXPECT_EQ("this does not read like you", payload["notice"]);
  const auto signature = kit::Base64::decode(payload["notice_sig"].get<std::string>());
  // The signed text is built from the request's id as well as the notice, which ties the notice to
  // this request. The ASSERT below guards both optionals before they are dereferenced.
  const auto signed_ = Tripwire::noticeText(request.id, *request.notice);
  ASSERT_TRUE(signature && signed_);
  EXPECT_TRUE(crypto::P256PublicKey::fromDer(ServiceParts::identity(service()).spki()).verify(*signature, *signed_));

  // The tab makes the notice unfit to sign. The payload then drops the notice together with its
  // signature, so the phone gets no unsigned text, and the request itself still goes out.
  request.notice = "a control\tcharacter";
  payload = service().requestPayload(request);
  EXPECT_FALSE(payload.contains("notice"));
  EXPECT_FALSE(payload.contains("notice_sig"));
}

// The clock stands still between the two raises, so an id made from the time alone would collide
// here.
TEST_F(ServiceRaiseTest, GivesTwoRaisesInOneSecondTheirOwnIds) {
  const auto first = raiseBare();
  const auto second = raiseBare();
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.issuedAt, second.issuedAt);
  EXPECT_EQ(2u, service().pendingRequests().size());
}

TEST_F(ServiceRaiseTest, LetsOnlyTheRaisingProcessOrAnAdminReachARequest) {
  const auto mine = raiseBare(kAgent);
  const auto unknown = raiseBare(std::nullopt);
  // An agent is matched by pid and start time together, so a new process that was given an old pid
  // gains nothing. An unknown raiser and an unknown asker must not match either, although two
  // empty std::optional values compare equal: a plain comparison of the two would let the seventh
  // row through.
  const struct {
    const char* why;
    Asker asker;
    const StoredRequest& request;
    bool reaches;
  } kCases[] = {
      {"the raising process", Asker::agent(kAgent), mine, true},
      {"another process", Asker::agent(kOtherAgent), mine, false},
      {"the same pid started anew", Asker::agent(AgentProcess{kAgent.pid, kAgent.startedAt + 1}), mine, false},
      {"an agent whose process could not be read", Asker::agent(std::nullopt), mine, false},
      {"an admin", Asker::administrator(), mine, true},
      {"a request whose raiser is unknown, to an agent", Asker::agent(kAgent), unknown, false},
      {"a request whose raiser is unknown, to an unknown agent", Asker::agent(std::nullopt), unknown, false},
      {"a request whose raiser is unknown, to an admin", Asker::administrator(), unknown, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.reaches, service().reach(c.request.id, c.asker).has_value());
    if (!c.reaches) {
      // The sentence is the same as for an id that does not exist, so another process cannot learn
      // from it that the request is there.
      EXPECT_EQ("no such request", sentenceOf<ServiceError>([&] { service().cancel(c.request.id, c.asker); }));
      EXPECT_EQ(RequestState::pending, service().request(c.request.id)->state);
    }
  }
  // An administrator skips the process check, but the request still has to exist.
  EXPECT_FALSE(service().reach("r0000000000000000", Asker::administrator()));
}

TEST_F(ServiceRaiseTest, CancelsAPendingRequestOnceAndWithdrawsAnApprovalItComesTooLateFor) {
  const auto pending = raiseCall();
  const auto cancelled = service().cancel(pending.id, Asker::agent(kAgent));
  EXPECT_EQ(RequestState::cancelled, cancelled.state);
  EXPECT_EQ(std::optional<std::int64_t>(clock_.nowSeconds()), cancelled.decidedAt);
  EXPECT_EQ((std::vector<Line>{{{"request", pending.id}, {"client", "claude"}}}), journaled("cancelled"));
  // Asked as an administrator, so the refusal comes from the state of the request and not from who
  // is asking.
  EXPECT_EQ("that request was already cancelled",
            sentenceOf<ServiceError>([&] { service().cancel(pending.id, Asker::administrator()); }));
  // Cancelling raises no "decided" event, as it is not an answer from the phone.
  EXPECT_TRUE(events("decided").empty());

  // A cancel that loses to the approval withdraws the request, and says
  // so: nothing can spend it, its credential is wiped now, and the journal
  // ends it as withdrawn, once.
  const auto approved = raiseCall();
  send(yesWithValue(approved, "ghp_secret"));
  EXPECT_EQ(RequestState::withdrawn, service().cancel(approved.id, Asker::agent(kAgent)).state);
  EXPECT_FALSE(service().credentialWaiting(approved.id));
  EXPECT_EQ((std::vector<Line>{{{"request", approved.id}, {"client", "claude"}}}), journaled("withdrawn"));
  EXPECT_EQ("that request was withdrawn",
            sentenceOf<ServiceError>([&] { service().spendCredential(approved.id, Asker::agent(kAgent)); }));
  EXPECT_EQ("that request was already withdrawn",
            sentenceOf<ServiceError>([&] { service().cancel(approved.id, Asker::agent(kAgent)); }));
  EXPECT_EQ(1u, journaled("withdrawn").size());

  // One already spent was performed, or is being: a cancel leaves it be.
  const auto spent = raiseCall();
  send(yesWithValue(spent, "ghp_secret"));
  service().spendCredential(spent.id, Asker::agent(kAgent));
  EXPECT_EQ("that request was already taken",
            sentenceOf<ServiceError>([&] { service().cancel(spent.id, Asker::agent(kAgent)); }));
  // Still the one line from the approval withdrawn above: the refused cancel added none.
  EXPECT_EQ(1u, journaled("withdrawn").size());

  const auto late = raiseBare();
  // The default window is 300 seconds, so the clock now stands exactly on expires_at, and a
  // request counts as expired from that second on.
  clock_.advance(300);
  EXPECT_EQ("that request was already expired",
            sentenceOf<ServiceError>([&] { service().cancel(late.id, Asker::agent(kAgent)); }));
  EXPECT_EQ("no such request",
            sentenceOf<ServiceError>([&] { service().cancel("r0000000000000000", Asker::administrator()); }));
}

TEST_F(ServiceRaiseTest, RefusesARequestThePendingListHasNoRoomFor) {
  // The clock does not move during the loop, so the burst in RaiseRate must be at least as large
  // as this cap. With a smaller burst the rate would refuse first, with another sentence.
  for (std::size_t i = 0; i < Store::kMaxPendingPerAgent; ++i) {
    raiseBare();
  }
  EXPECT_EQ("this agent already has 64 requests waiting for the phone \u2014 let one be answered or cancel one first",
            sentenceOf<ServiceError>([&] { raiseBare(); }));
  EXPECT_EQ(Store::kMaxPendingPerAgent, journaled("raised").size());
  EXPECT_EQ(Store::kMaxPendingPerAgent, service().pendingRequests().size());
  // The cap is counted for each process, so one full list does not keep another agent from asking.
  const StoredRequest other = raiseBare(kOtherAgent);
  EXPECT_EQ(RequestState::pending, other.state);
}

// Raising and at once cancelling never fills the pending list, so one
// process is held back by its rate: a burst, then a steady trickle.
TEST_F(ServiceRaiseTest, OneAgentProcessRaisesItsBurstAndThenAtItsRate) {
  // The cancel keeps the pending list empty, so a refusal below can come from the rate alone and
  // not from the cap on waiting requests.
  const auto raiseAndCancel = [&] {
    const StoredRequest raised = raiseBare();
    service().cancel(raised.id, Asker::agent(kAgent));
  };
  for (std::int64_t i = 0; i < RaiseRate::kBurst; ++i) {
    raiseAndCancel();
  }
  EXPECT_EQ(RaiseRate::kSentence, sentenceOf<ServiceError>([&] { raiseBare(); }));
  // The refused raise left no journal line, so the count is the burst exactly.
  EXPECT_EQ(static_cast<std::size_t>(RaiseRate::kBurst), journaled("raised").size());
  // Another process is not held back by it.
  EXPECT_EQ(RequestState::pending, raiseBare(kOtherAgent).state);

  // Each half second gives one raise back, and a pause the whole burst.
  clock_.advanceMillis(1000 / RaiseRate::kPerSecond - 1);
  // One millisecond short of the interval must still be refused: at two raises a second that is
  // 499 of 500 ms. The refused try must not push the refill back either, since the next
  // millisecond brings the raise.
  EXPECT_EQ(RaiseRate::kSentence, sentenceOf<ServiceError>([&] { raiseBare(); }));
  clock_.advanceMillis(1);
  raiseAndCancel();
  // The interval gave back one raise and the call above used it.
  EXPECT_EQ(RaiseRate::kSentence, sentenceOf<ServiceError>([&] { raiseBare(); }));
  // The allowance is empty at this point, so this is the time it takes to refill from nothing to
  // the full burst. The loop uses it up and the raise after it is refused again.
  clock_.advance(static_cast<double>(RaiseRate::kBurst / RaiseRate::kPerSecond));
  for (std::int64_t i = 0; i < RaiseRate::kBurst; ++i) {
    raiseAndCancel();
  }
  EXPECT_EQ(RaiseRate::kSentence, sentenceOf<ServiceError>([&] { raiseBare(); }));
}

// Every later call on a request that ended unapproved answers as it would
// with the whole request still held.
TEST_F(ServiceRaiseTest, AnEndedRequestStillAnswersEveryLaterCall) {
  const StoredRequest cancelled = raiseCall();
  service().cancel(cancelled.id, Asker::agent(kAgent));
  const StoredRequest denied = raiseCall();
  service().deny(denied.id, "lan", nullptr);
  const StoredRequest expired = raiseCall();
  // This puts the clock on the third request's expiry, which the first two, raised in the same
  // second, reach as well. They must still answer as cancelled and denied, because how a request
  // ended is not replaced by a later expiry.
  clock_.setMillis(expired.expiresAt * 1000);
  const std::pair<StoredRequest, const char*> kEnded[] = {
      {cancelled, "cancelled"}, {denied, "denied"}, {expired, "expired"}};
  for (const auto& [ended, state] : kEnded) {
    SCOPED_TRACE(state);
    // A named copy, not the binding: lambdas below capture it.
    const StoredRequest& request = ended;
    const auto reached = service().reach(request.id, Asker::agent(kAgent));
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(state, toString(reached->state));
    EXPECT_EQ(request.expiresAt, reached->expiresAt);
    // An ended request gives up its canonical text but keeps its state, its expiry and its raising
    // process. The last of these is what still turns another agent away below.
    EXPECT_TRUE(reached->canonical.empty());
    EXPECT_FALSE(service().reach(request.id, Asker::agent(kOtherAgent)).has_value());
    EXPECT_EQ("that request was already " + std::string(state),
              sentenceOf<ServiceError>([&] { service().cancel(request.id, Asker::agent(kAgent)); }));
    EXPECT_EQ("that request is " + std::string(state),
              sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));
    // Redeeming answers about the credential before it looks at the state, so the ended record
    // must still know that the request was for a secret.
    EXPECT_EQ("that approval carries a credential \u2014 perform the request it authorises",
              sentenceOf<ServiceError>([&] { service().redeem(request.id, Asker::agent(kAgent), "claude"); }));
    // The device and the digest are the right ones, so the refusal comes from the state alone.
    EXPECT_EQ("that request was already " + std::string(state), sentenceOf<ServiceError>([&] {
                service().approve(request.id, phone_.deviceID(), request.digest, "", {}, nullptr, "lan", nullptr);
              }));
  }
}

TEST_F(ServiceRaiseTest, SettlesAtOnceThroughAnOpenAllowanceOfTheSameProcessAndSecret) {
  const auto first = raiseCall();
  auto offer = SoftPhone::offer(first.id, "github", "ghp_secret");
  // Holding for 600 seconds makes the phone's yes open a window, through which later calls by the
  // same process for the same secret are approved without asking the phone.
  offer["hold_seconds"] = 600;
  send(yesWith(first, offer));
  service().spendCredential(first.id, Asker::agent(kAgent));
  // Counted after the phone's own approval, so the comparison below shows that settling through
  // the window adds no row to the chain.
  const auto rowsBefore = service().chain().rows().size();

  // The broker asks for a grant with the asking process; only the very
  // process and secret the allowance was opened for get one.
  EXPECT_FALSE(service().useAllowance("github", kOtherAgent));
  // stripe has to be known here, or being refused a grant for it would not show that the window is
  // for github alone.
  know({{"github", "bearer"}, {"stripe", "api_key"}});
  EXPECT_FALSE(service().useAllowance("stripe", kAgent));
  EXPECT_EQ(RequestState::pending, raiseCall("github", kOtherAgent).state);

  // The grant is taken first and then moved into raise, which settles the new request with it
  // instead of leaving it pending.
  auto grant = service().useAllowance("github", kAgent);
  ASSERT_TRUE(grant);
  Fields fields;
  fields.set("client", "claude");
  const StoredRequest settled = service().raise({.operation = "http.request",
                                                 .fields = fields,
                                                 .credentialName = "github",
                                                 .wire = wire("github"),
                                                 .agent = kAgent,
                                                 .allowed = std::move(grant)});
  EXPECT_EQ(RequestState::approved, settled.state);
  // The settled request names the phone that opened the window, though that phone never saw this
  // call.
  EXPECT_EQ(std::optional<std::string>(phone_.deviceID()), settled.deviceID);
  EXPECT_EQ(settled, service().request(settled.id));
  EXPECT_EQ(rowsBefore, service().chain().rows().size());

  const auto raised = journaled("raised");
  EXPECT_EQ("false", raised.back().at("off-profile"));
  const auto approvedLines = journaled("approved");
  // The road "allowance" tells this approval from one given on the phone, and the "allowance"
  // entry holds the id of the request that opened the window, so the journal leads back to the
  // phone's actual yes.
  EXPECT_EQ((Line{{"request", settled.id},
                  {"device", phone_.deviceID()},
                  {"road", "allowance"},
                  {"allowance", first.id},
                  {"credential", "github"},
                  {"client", "claude"}}),
            approvedLines.back());
  EXPECT_EQ(
      (nlohmann::json{{"event", "decided"}, {"request_id", settled.id}, {"state", "approved"}, {"credential", true}}),
      events("decided").back());

  // The settled credential lives exactly the configured ceiling.
  clock_.advance(119);
  // The value is still held 119 seconds after settling and gone at 120, although the window was
  // opened for 600. The life of a settled credential and the life of its window are counted apart.
  EXPECT_TRUE(service().credentialWaiting(settled.id));
  clock_.advance(1);
  EXPECT_FALSE(service().credentialWaiting(settled.id));
}

TEST_F(ServiceRaiseTest, EndsTheAllowanceOfAnApprovalItsAgentCalledOffWhicheverCameFirst) {
  // The cancel lands just after the approval that granted a window: the
  // window ends with the request, so the agent's next call goes to the phone.
  const auto approved = raiseCall();
  auto offer = SoftPhone::offer(approved.id, "github", "ghp_secret");
  offer["hold_seconds"] = 120;
  send(yesWith(approved, offer));
  ASSERT_EQ(1u, service().openAllowances().size());
  EXPECT_EQ(RequestState::withdrawn, service().cancel(approved.id, Asker::agent(kAgent)).state);
  EXPECT_TRUE(service().openAllowances().empty());
  // Both the list and the grant are checked: a window that was merely hidden from the list could
  // still approve a call.
  EXPECT_FALSE(service().useAllowance("github", kAgent));
  // The count of uses is 0 because no later call went through the window before the cancel ended
  // it.
  EXPECT_EQ((std::vector<Line>{{{"request", approved.id},
                                {"credential", "github"},
                                {"why", "withdrawn"},
                                {"uses", "0"},
                                {"client", "claude"}}}),
            journaled("allowance-ended"));
  ASSERT_FALSE(events("allowance.ended").empty());
  EXPECT_EQ("withdrawn", events("allowance.ended").back().at("why"));
  EXPECT_EQ(RequestState::pending, raiseCall().state);

  // The cancel lands just before: no window opens at all.
  const auto cancelled = raiseCall();
  service().cancel(cancelled.id, Asker::agent(kAgent));
  // An offer is made for one request id, so the earlier one cannot be sent again for this request.
  offer = SoftPhone::offer(cancelled.id, "github", "ghp_secret");
  offer["hold_seconds"] = 120;
  EXPECT_EQ("that request was already cancelled", sentenceOf<ServiceError>([&] { send(yesWith(cancelled, offer)); }));
  EXPECT_TRUE(service().openAllowances().empty());
  // Both counts are still those of the first half, so the late yes neither opened a window nor
  // ended one.
  EXPECT_EQ(1u, journaled("allowance-ended").size());
  EXPECT_EQ(1u, journaled("allowed").size());
}

// A process that ended can use no answer: what it left waiting for the
// phone, or approved and unused, is withdrawn as its own cancel would, its
// credential wiped and the window its approval opened ended; the phone no
// longer lists it. What a running process raised, what was used, and what
// no known process raised stay as they are.
TEST_F(ServiceRaiseTest, WithdrawsWhatAProcessThatEndedLeftOpen) {
  constexpr AgentProcess kGone{5151, 999};
  const auto waiting = raiseCall("github", kGone);
  const auto approved = raiseCall("github", kGone);
  auto offer = SoftPhone::offer(approved.id, "github", "ghp_secret");
  offer["hold_seconds"] = 120;
  send(yesWith(approved, offer));
  // This call still waits for the phone although the window above is open for the same process and
  // secret, because raiseCall hands no grant to raise.
  const auto spent = raiseCall("github", kGone);
  send(yesWithValue(spent, "ghp_spent"));
  service().spendCredential(spent.id, Asker::agent(kGone));
  const auto denied = raiseCall("github", kGone);
  service().deny(denied.id, "lan", nullptr);
  const auto running = raiseCall("github", kAgent);
  const auto runningApproved = raiseCall("github", kOtherAgent);
  send(yesWithValue(runningApproved, "ghp_other"));
  const auto unknown = raiseBare(std::nullopt);
  // The one window belongs to the approval that is not used yet; the other yeses here asked for no
  // hold.
  ASSERT_EQ(1u, service().openAllowances().size());

  const auto alive = [&](const AgentProcess& process) { return !(process == kGone); };
  // The result counts running processes that still have open requests, not the requests withdrawn:
  // kAgent with one waiting and kOtherAgent with one approved make 2. The request with no known
  // process is left out of the count.
  EXPECT_EQ(2u, service().withdrawDeparted(alive)) << "two running processes still have requests open";
  const struct {
    const char* why;
    const StoredRequest& request;
    RequestState state;
  } kCases[] = {
      {"waiting for the phone", waiting, RequestState::cancelled},
      {"approved and not used", approved, RequestState::withdrawn},
      {"used before its process ended", spent, RequestState::taken},
      {"denied", denied, RequestState::denied},
      {"of a running process", running, RequestState::pending},
      {"approved for a running process", runningApproved, RequestState::approved},
      {"of no known process", unknown, RequestState::pending},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.state, service().request(c.request.id)->state);
  }
  EXPECT_FALSE(service().credentialWaiting(approved.id));
  EXPECT_TRUE(service().credentialWaiting(runningApproved.id));
  EXPECT_TRUE(service().openAllowances().empty());
  EXPECT_EQ("withdrawn", events("allowance.ended").back().at("why"));
  EXPECT_EQ((std::vector<Line>{{{"request", waiting.id}, {"client", "claude"}}}), journaled("cancelled"));
  EXPECT_EQ((std::vector<Line>{{{"request", approved.id}, {"client", "claude"}}}), journaled("withdrawn"));
  // Compared as a set, so the order of the list does not matter. The approved request of the other
  // running process is missing because it no longer waits for the phone.
  std::set<std::string> listed;
  for (const auto& request : service().pendingRequests()) {
    listed.insert(request.id);
  }
  EXPECT_EQ((std::set<std::string>{running.id, unknown.id}), listed);

  // A second look finds nothing more of it to withdraw.
  EXPECT_EQ(2u, service().withdrawDeparted(alive));
  EXPECT_EQ(1u, journaled("cancelled").size());
}

TEST_F(ServiceRaiseTest, SpendsASettledRequestsCredential) {
  const auto first = raiseCall();
  auto offer = SoftPhone::offer(first.id, "github", "ghp_secret");
  offer["hold_seconds"] = 60;
  send(yesWith(first, offer));
  // The first request's own credential was never spent here: a window can be used as soon as the
  // phone's yes has opened it.
  auto settled = service().raise({.operation = "http.request",
                                  .credentialName = "github",
                                  .wire = wire("github"),
                                  .agent = kAgent,
                                  .allowed = service().useAllowance("github", kAgent)});
  const auto spent = service().spendCredential(settled.id, Asker::agent(kAgent));
  // The settled request hands out the value and kind that came with the first approval, since the
  // phone sent nothing for this one.
  EXPECT_EQ("ghp_secret", text(spent.value.view()));
  EXPECT_EQ("bearer", spent.kind);
}

TEST_F(ServiceRaiseTest, RaisesANudgeOnlyWithAPhone) {
  const Nudge nudge = service().nudge("secret");
  EXPECT_EQ("secret", nudge.kind);
  // The nudge handed back is also kept as the current one, with the same id that the journal
  // names.
  EXPECT_EQ(nudge, service().nudges().current());
  EXPECT_EQ((std::vector<Line>{{{"kind", "secret"}, {"nudge", nudge.id}}}), journaled("nudged"));
  // An unknown kind is refused while a phone is still paired, so this sentence is about the kind.
  // The last check repeats the kind that worked above, which leaves the missing phone as the
  // reason.
  EXPECT_EQ("this computer has nothing to nudge a phone about called photos",
            sentenceOf<ServiceError>([&] { service().nudge("photos"); }));
  service().forgetDevice(phone_.deviceID());
  EXPECT_EQ("no phone is paired with this computer", sentenceOf<ServiceError>([&] { service().nudge("secret"); }));
}

}  // namespace
}  // namespace vellacort::service
