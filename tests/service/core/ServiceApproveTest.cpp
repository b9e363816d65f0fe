// Approving and denying: the checks of a phone's approval, the credential
// it carries and the standing approval it may grant, denials, expiry,
// answers after a restart, and two answers to one request at once.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

// Two kinds of request recur below: raiseCall asks for the credential github to be used in a call,
// and raiseBare asks for a yes or no without any credential.
class ServiceApproveTest : public ServiceFixture {};

TEST_F(ServiceApproveTest, ApprovesWithTheSealedCredentialAndSpendsItOnce) {
  const StoredRequest request = raiseCall();
  const nlohmann::json fetched = payload(request);
  // The phone checks the computer's identity under both its classical and its post-quantum key
  // before it answers; without that the rest of the test would prove little, hence the ASSERT.
  ASSERT_TRUE(SoftPhone::trusts(fetched, ServiceParts::identity(service()).spki(),
                                ServiceParts::identity(service()).pqPublicKey()));

  // The offer is sealed to this computer's key and names the request it is for. Both bindings
  // matter: the refusal table below breaks them one at a time.
  const StoredRequest approved = send(
      phone_.approve(fetched, SoftPhone::offer(request.id, "github", "ghp_secret"), SoftPhone::macCloudKey(service())));
  EXPECT_EQ(RequestState::approved, approved.state);
  EXPECT_EQ(std::optional<std::string>(phone_.deviceID()), approved.deviceID);
  EXPECT_EQ(std::optional<std::int64_t>(clock_.nowSeconds()), approved.decidedAt);
  EXPECT_EQ(approved, service().request(request.id));
  // The whole list of lines is compared, so this also proves that there is just one. The line
  // names the credential but does not hold its value, and the event below says merely that there
  // was one.
  EXPECT_EQ((std::vector<Line>{{{"request", request.id},
                                {"device", phone_.deviceID()},
                                {"road", "lan"},
                                {"credential", "github"},
                                {"client", "claude"}}}),
            journaled("approved"));
  EXPECT_EQ((std::vector<nlohmann::json>{
                {{"event", "decided"}, {"request_id", request.id}, {"state", "approved"}, {"credential", true}}}),
            events("decided"));
  const auto rows = service().chain().rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(request.id, rows[0].requestID);
  EXPECT_EQ("lan", rows[0].road);

  const Service::Spent spent = service().spendCredential(request.id, Asker::agent(kAgent));
  EXPECT_EQ("github", spent.name);
  EXPECT_EQ("bearer", spent.kind);
  EXPECT_EQ("ghp_secret", text(spent.value.view()));
  // The clock has not moved since the approval, so this is the full 120 seconds a value is held at
  // the longest.
  EXPECT_EQ(clock_.nowSeconds() + 120, spent.expiresAt);
  EXPECT_EQ(phone_.deviceID(), spent.deviceID);
  EXPECT_EQ((std::vector<Line>{{{"request", request.id}, {"credential", "github"}, {"client", "claude"}}}),
            journaled("spent"));
  // Spending moves the request from approved to taken, and that state is what refuses the second
  // try.
  EXPECT_EQ(RequestState::taken, service().request(request.id)->state);
  EXPECT_EQ("that approval was already spent",
            sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));
}

TEST_F(ServiceApproveTest, ApprovesABareRequestWithoutACredential) {
  const StoredRequest request = raiseBare();
  EXPECT_EQ(RequestState::approved, send(yes(request), "cloud").state);
  // An approval without a credential journals a dash, so the field is present in both kinds of
  // line.
  EXPECT_EQ("-", journaled("approved").at(0).at("credential"));
  EXPECT_EQ("cloud", journaled("approved").at(0).at("road"));
  EXPECT_EQ(false, events("decided").at(0)["credential"]);
  EXPECT_FALSE(service().credentialWaiting(request.id));
}

// Each case starts from a reply that would be accepted and changes one thing in it, so the
// sentence shows which check stopped it. The order of checks shows too: a wrong digest is named
// before any signature is looked at.
TEST_F(ServiceApproveTest, RefusesAnApprovalThatDoesNotHoldWithTheSentenceShown) {
  using Change = std::function<void(SoftPhone::Reply&, const StoredRequest&)>;
  // Seals any text correctly for this request, so the envelope itself opens and the failure must
  // come from what is inside.
  const auto sealed = [this](const std::string& plaintext) {
    return [this, plaintext](SoftPhone::Reply& reply, const StoredRequest& request) {
      reply.credential = SoftPhone::seal(plaintext, SoftPhone::macCloudKey(service()), request.id);
    };
  };
  // Builds a good offer, lets the case edit one field and then seals it. Sealing has to come last,
  // since an edit afterwards would break the envelope instead of the field.
  const auto offered = [this](std::function<void(nlohmann::json&)> edit) {
    return [this, edit](SoftPhone::Reply& reply, const StoredRequest& request) {
      nlohmann::json offer = SoftPhone::offer(request.id, "github", "ghp_secret");
      edit(offer);
      reply.credential = SoftPhone::seal(offer.dump(), SoftPhone::macCloudKey(service()), request.id);
    };
  };
  // Takes a genuine signature by the same phone, but over a second request raised just for this.
  // The reply's other signature stays valid, so each of the two is shown to be checked by itself.
  const auto otherBinding = [this](bool postQuantum) {
    return [this, postQuantum](SoftPhone::Reply& reply, const StoredRequest&) {
      const SoftPhone::Reply other = yes(raiseBare());
      if (postQuantum) {
        reply.signaturePQ = other.signaturePQ;
      } else {
        reply.signature = other.signature;
      }
    };
  };
  const struct {
    const char* why;
    bool bare;  // the request asks for no credential
    Change change;
    std::string sentence;
    const char* refusedWhy;  // the "refused" journal line's "why", or none
  } kCases[] = {
      {"an unknown request", false, [](auto& r, auto&) { r.requestID = "r0000000000000000"; }, "no such request",
       nullptr},
      {"an unpaired device", false, [](auto& r, auto&) { r.deviceID = "phone-z"; }, "that device is not paired here",
       nullptr},
      {"a digest one character off", false,
       [](auto& r, auto&) { r.digest.back() = r.digest.back() == '0' ? '1' : '0'; },
       "that is not this request's digest", nullptr},
      {"a signature that is not base64", false, [](auto& r, auto&) { r.signature = "not base64!"; },
       "that signature is not this device's", "signature"},
      {"a signature that is not DER", false, [](auto& r, auto&) { r.signature = "aGVsbG8="; },
       "that signature is not this device's", "signature"},
      {"a signature over another request", false, otherBinding(false), "that signature is not this device's",
       "signature"},
      {"no post-quantum signature", false, [](auto& r, auto&) { r.signaturePQ.reset(); },
       "that approval lacks this device's post-quantum signature", "pq-signature"},
      {"a post-quantum signature that is not base64", false, [](auto& r, auto&) { r.signaturePQ = "%%"; },
       "that approval lacks this device's post-quantum signature", "pq-signature"},
      {"a post-quantum signature over another request", false, otherBinding(true),
       "that approval lacks this device's post-quantum signature", "pq-signature"},
      {"no credential for a request that needs one", false, [](auto& r, auto&) { r.credential.reset(); },
       "this request asks for a credential and none came with the approval", nullptr},
      {"an envelope with a field missing", false, [](auto& r, auto&) { r.credential->erase("box"); },
       "that is not a credential for this request", nullptr},
      {"an envelope that is not an object", false, [](auto& r, auto&) { r.credential = "cred"; },
       "that is not a credential for this request", nullptr},
      {"sealed as a call, not a credential", false,
       [this](auto& r, auto& q) {
         // The key and the request id are right here; sealing it as a call is the one thing wrong.
         r.credential = SoftPhone::seal(SoftPhone::offer(q.id, "github", "v").dump(), SoftPhone::macCloudKey(service()),
                                        q.id, "call");
       },
       "that is not a credential for this request", nullptr},
      {"sealed under another request's id", false,
       [this](auto& r, auto& q) {
         // The offer inside names the right request while the envelope is bound to another. The
         // reverse, a good envelope with a wrong id inside, is a later case with a sentence of its
         // own.
         r.credential = SoftPhone::seal(SoftPhone::offer(q.id, "github", "v").dump(), SoftPhone::macCloudKey(service()),
                                        "r1111111111111111");
       },
       "that is not a credential for this request", nullptr},
      {"sealed to another computer's key", false,
       [](auto& r, auto& q) {
         // A fresh key gives a well-formed envelope, so it passes the checks on its shape and
         // fails at the opening.
         const auto other = crypto::XWingPrivateKey::generate();
         r.credential = SoftPhone::seal(SoftPhone::offer(q.id, "github", "v").dump(), other.publicKey().raw(), q.id);
       },
       "the credential did not open", nullptr},
      {"a changed box", false,
       [](auto& r, auto&) {
         // Swapping one letter for another keeps the box readable as base64, so the opening has to
         // notice the change. The choice between A and B makes sure that the character really
         // differs.
         std::string box = (*r.credential)["box"];
         box[10] = box[10] == 'A' ? 'B' : 'A';
         (*r.credential)["box"] = box;
       },
       "the credential did not open", nullptr},
      {"a plaintext that is not JSON", false, sealed("value=ghp_secret"), "the credential did not open", nullptr},
      {"a plaintext that is a list", false, sealed("[1,2]"), "the credential did not open", nullptr},
      {"for another request", false, offered([](auto& o) { o["request_id"] = "r1111111111111111"; }),
       "that credential is for another request", nullptr},
      {"with no request id", false, offered([](auto& o) { o.erase("request_id"); }),
       "that credential is for another request", nullptr},
      {"for another secret", false, offered([](auto& o) { o["name"] = "gitlab"; }),
       "that credential is not the one asked for", nullptr},
      {"for a request that asked for none", true,
       [this](auto& r, auto& q) {
         // This same offer would suit a request from raiseCall; it is refused because this request
         // asked for none.
         r.credential =
             SoftPhone::seal(SoftPhone::offer(q.id, "github", "v").dump(), SoftPhone::macCloudKey(service()), q.id);
       },
       "that credential is not the one asked for", nullptr},
      {"an empty value", false, offered([](auto& o) { o["value"] = ""; }), "that credential has no value in it",
       nullptr},
      {"a value that is a number", false, offered([](auto& o) { o["value"] = 42; }),
       "that credential has no value in it", nullptr},
      {"a kind in capitals", false, offered([](auto& o) { o["kind"] = "Bearer"; }),
       "that credential's kind is not one this computer knows", nullptr},
      {"no kind", false, offered([](auto& o) { o.erase("kind"); }),
       "that credential's kind is not one this computer knows", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Each case in a window of its own: refusals of one kind within a
    // window are counted after the first line.
    clock_.advance(static_cast<double>(2 * RefusalLog::kWindowSeconds));
    // Raised after the clock has moved, so that the jump does not use up the request's own
    // lifetime.
    const StoredRequest request = c.bare ? raiseBare() : raiseCall();
    SoftPhone::Reply reply = c.bare ? yes(request) : yesWithValue(request, "ghp_secret");
    c.change(reply, request);
    // Lines from earlier cases stay in the journal, so the count is compared with the one just
    // before sending.
    const auto refusedBefore = journaled("refused").size();
    EXPECT_EQ(c.sentence, sentenceOf<ServiceError>([&] { send(reply); }));

    const auto refused = journaled("refused");
    // A failed signature check is journaled with its reason. The other refusals tell the sender
    // and leave no line.
    if (c.refusedWhy) {
      ASSERT_EQ(refusedBefore + 1, refused.size());
      EXPECT_EQ((Line{{"request", request.id}, {"device", reply.deviceID}, {"why", c.refusedWhy}}), refused.back());
    } else {
      EXPECT_EQ(refusedBefore, refused.size());
    }
    // A refused approval changes nothing: the request can still be answered.
    EXPECT_EQ(RequestState::pending, service().request(request.id)->state);
    EXPECT_FALSE(service().credentialWaiting(request.id));
  }
  EXPECT_TRUE(journaled("approved").empty());
  EXPECT_TRUE(events("decided").empty());
}

TEST_F(ServiceApproveTest, RefusesADeviceWhoseStoredKeyIsCorrupt) {
  // Spoils the stored key directly in the registry. A device whose key cannot be read gets the
  // same sentence as one that was not paired at all.
  ServiceParts::devices(service()).edit(phone_.deviceID(), [](Device& device) { device.spki = bytes("not a key"); });
  const StoredRequest request = raiseBare();
  EXPECT_EQ("that device is not paired here", sentenceOf<ServiceError>([&] { send(yes(request)); }));
}

TEST_F(ServiceApproveTest, ChecksP256AloneOnlyForAPhoneThatPairedWithoutAPostQuantumKey) {
  // The false makes this phone pair without a post-quantum key, so its record here holds none.
  SoftPhone older("phone-b", false);
  older.pairWith(service());
  StoredRequest request = raiseBare();
  SoftPhone::Reply reply = older.approve(payload(request));
  // With no such key on record there is nothing to check this against, so it is ignored and the
  // P-256 signature decides.
  reply.signaturePQ = "anything at all";
  EXPECT_EQ(RequestState::approved, send(reply).state);

  // A phone that paired with a post-quantum key whose stored copy no longer
  // reads is refused, never approved on P-256 alone.
  ServiceParts::devices(service()).edit(phone_.deviceID(), [](Device& device) { device.pq = bytes("short"); });
  request = raiseBare();
  // The phone's signatures are good; the stored key they are checked against is not.
  reply = yes(request);
  EXPECT_EQ("that approval lacks this device's post-quantum signature", sentenceOf<ServiceError>([&] { send(reply); }));
  // Leaving the signature out does not help: whether one is needed depends on the device's record
  // here, not on what the reply carries.
  reply.signaturePQ.reset();
  EXPECT_EQ("that approval lacks this device's post-quantum signature", sentenceOf<ServiceError>([&] { send(reply); }));
  EXPECT_EQ(RequestState::pending, service().request(request.id)->state);
}

TEST_F(ServiceApproveTest, TakesEachKnownKindExactly) {
  for (const char* kind : {"bearer", "api_key", "basic", "cookie"}) {
    SCOPED_TRACE(kind);
    const StoredRequest request = raiseCall();
    // Every kind is sent in lower case as listed; the table above shows that Bearer with a capital
    // is refused. The kind must come back unchanged when the value is spent.
    send(yesWith(request, SoftPhone::offer(request.id, "github", "v", kind)));
    EXPECT_EQ(kind, service().spendCredential(request.id, Asker::agent(kAgent)).kind);
  }
}

TEST_F(ServiceApproveTest, OpensAStandingApprovalOnlyForABrokeredCallOfAKnownProcess) {
  const struct {
    const char* why;
    // A null here means that the field is left out of the offer, not that a null is sent.
    nlohmann::json hold;
    bool bare;
    bool knownProcess;
    std::optional<std::int64_t> seconds;  // the allowance opened, if any
  } kCases[] = {
      {"no hold", nullptr, false, true, std::nullopt},
      {"a hold of 0", 0, false, true, std::nullopt},
      {"a negative hold", -5, false, true, std::nullopt},
      {"a hold that is text", "30", false, true, std::nullopt},
      {"a hold of 30 s", 30, false, true, 30},
      {"a hold past an hour is cut to one", 5000, false, true, 3600},
      {"a named operation without a call", 30, true, true, std::nullopt},
      {"a call of an unknown process", 30, false, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The rows share one process and one secret and the clock does not move, so an allowance from
    // an earlier row would still be open. Without this the 3600-second one would show up in the
    // next row, which expects none.
    service().endAllowances("stopped");
    StoredRequest request;
    if (c.bare) {
      // This request names a credential but an operation instead of a call. The offer is therefore
      // accepted, and just the hold is passed over.
      request = service().raise({.operation = "mail.send", .credentialName = "github", .agent = kAgent});
    } else {
      // Without a process there is nobody the allowance could be tied to, so the approval stands
      // for this one request.
      request = raiseCall("github", c.knownProcess ? std::optional(kAgent) : std::nullopt);
    }
    auto offer = SoftPhone::offer(request.id, "github", "ghp_secret");
    if (!c.hold.is_null()) {
      offer["hold_seconds"] = c.hold;
    }
    const auto allowedBefore = journaled("allowed").size();
    // Every row is approved, even those with an odd hold: a hold of -5 or of text is ignored, not
    // refused.
    send(yesWith(request, offer));
    const auto open = service().openAllowances();
    if (!c.seconds) {
      EXPECT_TRUE(open.empty());
      EXPECT_EQ(allowedBefore, journaled("allowed").size());
      continue;
    }
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(request.id, open[0].requestID);
    // A hold of 30 gives 30 seconds, and 5000 is cut to 3600.
    EXPECT_EQ(*c.seconds, open[0].until - open[0].openedAt);
    EXPECT_EQ(kAgent, open[0].agent);
    EXPECT_EQ("claude", open[0].client);
    EXPECT_EQ((Line{{"request", request.id},
                    {"credential", "github"},
                    {"seconds", std::to_string(*c.seconds)},
                    {"client", "claude"}}),
              journaled("allowed").back());
  }
}

TEST_F(ServiceApproveTest, HoldsTheCredentialNoLongerThanThePhoneOrTheCeilingSays) {
  const struct {
    const char* why;
    std::optional<std::int64_t> phoneExpiry;  // seconds from now
    std::int64_t lives;
  } kCases[] = {
      {"the phone wants it gone in 10 s", 10, 10},
      {"the phone would keep it an hour", 3600, 120},
      {"the phone says nothing", std::nullopt, 120},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const StoredRequest request = raiseCall();
    auto offer = SoftPhone::offer(request.id, "github", "ghp_secret");
    if (c.phoneExpiry) {
      // The phone gives its expiry as a point in time, not as a length, so the row's seconds are
      // added to the current time.
      offer["expires_at"] = clock_.nowSeconds() + *c.phoneExpiry;
    }
    send(yesWith(request, offer));
    // Checks both sides of the edge. The shorter of the phone's wish and 120 seconds counts: asked
    // for 10, the value is there after 9 and gone at 10; asked for 3600, it is there after 119 and
    // gone at 120.
    clock_.advance(static_cast<double>(c.lives - 1));
    EXPECT_TRUE(service().credentialWaiting(request.id));
    clock_.advance(1);
    EXPECT_FALSE(service().credentialWaiting(request.id));
  }
}

TEST_F(ServiceApproveTest, MeasuresTheOffersLifeOnOneClockWhateverThePhonesClockSays) {
  constexpr std::int64_t kYear = 365 * 86400;
  // With a stamp, the offer's life is its expiry less its posting time, both on the phone's clock,
  // so the skew cancels out. Without one, the expiry can be compared just with this computer's
  // clock, and the skew shifts the result.
  const struct {
    const char* why;
    std::int64_t skew;      // the phone's clock less this computer's, in seconds
    bool stamped;           // the answer says when the phone posted it
    std::int64_t lifetime;  // the offer's life on the phone's clock, from the posting
    std::int64_t lives;     // seconds the value is then held here; 0: refused
    const char* sentence;   // the refusal, when refused
  } kCases[] = {
      {"in step", 0, true, 60, 60, ""},
      {"90 s behind", -90, true, 60, 60, ""},
      {"an hour behind", -3600, true, 60, 60, ""},
      {"a year behind", -kYear, true, 60, 60, ""},
      {"90 s ahead", 90, true, 60, 60, ""},
      {"an hour ahead", 3600, true, 60, 60, ""},
      {"a year ahead", kYear, true, 60, 60, ""},
      {"an hour behind, longer than the ceiling", -3600, true, 600, 120, ""},
      {"an offer already out on the phone", -3600, true, 0, 0,
       "that credential had run out on the phone before the phone sent it"},
      {"unstamped, 30 s behind", -30, false, 60, 30, ""},
      {"unstamped, an hour ahead", 3600, false, 60, 120, ""},
      {"unstamped, 90 s behind", -90, false, 60, 0,
       "that credential had run out when it reached this computer: the phone's clock seems to be at least 30 "
       "seconds behind this computer's \u2014 set both to the network time and approve again"},
      {"unstamped, an hour behind", -3600, false, 60, 0,
       "that credential had run out when it reached this computer: the phone's clock seems to be at least 59 "
       "minutes behind this computer's \u2014 set both to the network time and approve again"},
      {"unstamped, a year behind", -kYear, false, 60, 0,
       "that credential had run out when it reached this computer: the phone's clock seems to be at least 364 "
       "days behind this computer's \u2014 set both to the network time and approve again"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const StoredRequest request = raiseCall();
    const std::int64_t phoneNow = clock_.nowSeconds() + c.skew;
    auto offer = SoftPhone::offer(request.id, "github", "ghp_secret");
    // For a phone an hour behind, posting at T-3600 with 60 seconds to live gives T-3540. Less the
    // posting time that is 60 seconds again; without the stamp it lies 3540 seconds in the past,
    // which the sentence reports as 59 minutes.
    offer["expires_at"] = phoneNow + c.lifetime;
    // The stamp is in milliseconds, the offer in seconds. Unstamped rows pass a JSON null.
    const nlohmann::json stamps =
        c.stamped ? nlohmann::json{{"posted_at", phoneNow * 1000}, {"source", "poll"}} : nlohmann::json();
    const auto approve = [&] { SoftPhone::send(service(), yesWith(request, offer), "lan", stamps); };
    if (c.lives == 0) {
      // The skew reported is a lower bound, since the offer's real life is not known: 90 seconds
      // behind with 60 to live shows as 30, and a year behind falls 60 seconds short of 365 days
      // and so shows as 364.
      EXPECT_EQ(c.sentence, sentenceOf<ServiceError>(approve));
      // Refused, the request waits for an answer that can be spent.
      EXPECT_EQ(RequestState::pending, service().request(request.id)->state);
      EXPECT_FALSE(service().credentialWaiting(request.id));
      // Withdraws the request so that it does not stay pending through the following rows.
      service().cancel(request.id, Asker::agent(kAgent));
      continue;
    }
    ASSERT_NO_THROW(approve());
    // Unstamped and 30 seconds behind, an offer of 60 lasts 30 here; an hour ahead it would last
    // 3660 and is cut to 120.
    clock_.advance(static_cast<double>(c.lives - 1));
    EXPECT_TRUE(service().credentialWaiting(request.id));
    clock_.advance(1);
    EXPECT_FALSE(service().credentialWaiting(request.id));
  }
}

TEST_F(ServiceApproveTest, DeniesOnceAndRecordsTheAnswer) {
  const StoredRequest request = raiseCall();
  const StoredRequest denied = service().deny(request.id, "cloud", nullptr);
  EXPECT_EQ(RequestState::denied, denied.state);
  // A denial names the road it came by but no device.
  EXPECT_FALSE(denied.deviceID);
  EXPECT_EQ((std::vector<Line>{{{"request", request.id}, {"road", "cloud"}, {"client", "claude"}}}),
            journaled("denied"));
  EXPECT_EQ((std::vector<nlohmann::json>{{{"event", "decided"}, {"request_id", request.id}, {"state", "denied"}}}),
            events("decided"));
  // A denial gets its row in the chain, as an approval does.
  EXPECT_EQ(1u, service().chain().rows().size());

  // The first answer stands: a second denial and a late approval both hear which state the request
  // is in already. Spending fails as well, in different words.
  EXPECT_EQ("that request was already denied",
            sentenceOf<ServiceError>([&] { service().deny(request.id, "lan", nullptr); }));
  EXPECT_EQ("that request was already denied", sentenceOf<ServiceError>([&] { send(yesWithValue(request, "v")); }));
  EXPECT_EQ("that request is denied",
            sentenceOf<ServiceError>([&] { service().spendCredential(request.id, Asker::agent(kAgent)); }));

  // A denial of an approved request fails and records no timing.
  const StoredRequest approved = raiseBare();
  send(yes(approved));
  // Counted after the approval, so its own row is included and the failed denial must add none.
  const auto rows = service().chain().rows().size();
  EXPECT_EQ("that request was already approved",
            sentenceOf<ServiceError>([&] { service().deny(approved.id, "lan", nullptr); }));
  EXPECT_EQ(rows, service().chain().rows().size());
}

TEST_F(ServiceApproveTest, RefusesAnswersOnceTheRequestHasExpired) {
  const StoredRequest request = raiseCall();
  // Signed while the request was still open, so time is the one thing that can make it fail.
  const SoftPhone::Reply reply = yesWithValue(request, "ghp_secret");
  // A request lives 300 seconds. The second one is raised at 299, so when the clock reaches 300
  // the first has expired and the second still has 299 left.
  clock_.advance(299);
  const StoredRequest second = raiseBare();
  clock_.advance(1);  // the first request's expiry second
  EXPECT_EQ("that request was already expired", sentenceOf<ServiceError>([&] { send(reply); }));
  EXPECT_EQ("that request was already expired",
            sentenceOf<ServiceError>([&] { service().deny(request.id, "lan", nullptr); }));
  EXPECT_FALSE(service().credentialWaiting(request.id));
  EXPECT_EQ(RequestState::approved, send(yes(second)).state);
}

TEST_F(ServiceApproveTest, NeverDecidesAnIdTwiceAcrossARestart) {
  const StoredRequest approved = raiseBare();
  // Both replies are made before the restart, so they are genuine answers to requests that the
  // service did raise.
  const SoftPhone::Reply reply = yes(approved);
  send(reply);
  // A request still undecided does not survive the restart either, so its answer finds no such
  // request.
  const StoredRequest pending = raiseBare();
  const SoftPhone::Reply late = yes(pending);
  restart();
  // The requests are gone, but the store still knows which ids were decided.
  EXPECT_TRUE(service().store().wasDecided(approved.id));
  EXPECT_EQ("no such request", sentenceOf<ServiceError>([&] { send(reply); }));
  EXPECT_EQ("no such request", sentenceOf<ServiceError>([&] { send(late); }));
  EXPECT_EQ("no such request", sentenceOf<ServiceError>([&] { service().deny(approved.id, "lan", nullptr); }));
  // The agent's side learns the id is of the run before, decided then:
  // whether it was used, only the journal can say after a crash.
  EXPECT_EQ(Store::kDecidedBeforeStart,
            sentenceOf<ServiceError>([&] { service().spendCredential(approved.id, Asker::administrator()); }));
}

TEST_F(ServiceApproveTest, WithdrawsTheCredentialAndAllowanceOfAnApprovalThatLostTheRace) {
  // The first approval opens an allowance for the same process and secret,
  // so the second one's opening ends it ("replaced") between holding the
  // credential and marking the request approved; the phone's denial on the
  // other road lands just then.
  const StoredRequest first = raiseCall();
  // The value differs from the second offer's, while the secret and the process are the same; that
  // is what makes the second allowance replace the first.
  auto offer = SoftPhone::offer(first.id, "github", "ghp_first");
  offer["hold_seconds"] = 600;
  send(yesWith(first, offer));

  const StoredRequest second = raiseCall();
  // The denial runs inside the event callback, in the middle of the second approval. That puts it
  // at the same point on every run, with no threads or timing involved.
  service().subscribe([&](const nlohmann::json& event) {
    // Reads both fields with a default, because other events pass through here and need not have
    // them.
    if (event.value("event", "") == "allowance.ended" && event.value("why", "") == "replaced") {
      service().deny(second.id, "cloud", nullptr);
    }
  });
  offer = SoftPhone::offer(second.id, "github", "ghp_second");
  offer["hold_seconds"] = 600;
  // By now the approval has held its credential and opened its allowance, and finds the request
  // denied when it goes to mark it. It must undo both before it reports the failure.
  EXPECT_EQ("that request was already denied", sentenceOf<ServiceError>([&] { send(yesWith(second, offer)); }));

  EXPECT_EQ(RequestState::denied, service().request(second.id)->state);
  EXPECT_FALSE(service().credentialWaiting(second.id));
  EXPECT_TRUE(service().openAllowances().empty());
  // Nothing is left for this process to use: the first allowance was replaced and the second
  // withdrawn.
  EXPECT_FALSE(service().useAllowance("github", kAgent));
  const auto ended = journaled("allowance-ended");
  // Both ends are journaled in the order they happened, each under the request that opened the
  // allowance.
  ASSERT_EQ(2u, ended.size());
  EXPECT_EQ(first.id, ended[0].at("request"));
  EXPECT_EQ("replaced", ended[0].at("why"));
  EXPECT_EQ(second.id, ended[1].at("request"));
  EXPECT_EQ("withdrawn", ended[1].at("why"));
  // The one line belongs to the first request; the second approval must not be journaled, since it
  // did not take effect.
  EXPECT_EQ(1u, journaled("approved").size());
}

TEST_F(ServiceApproveTest, LetsExactlyOneOfTwoAnswersAtOnceWin) {
  // What the second thread does against the approval: deny it, or send the very same approval by
  // the other road.
  enum class Second { deny, approveAgain };
  for (const Second other : {Second::deny, Second::approveAgain}) {
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(round);
      const StoredRequest request = raiseCall();
      // Signed before the threads start, so that they race on the answer alone and not on the
      // signing.
      const SoftPhone::Reply reply = yesWithValue(request, "ghp_secret");
      // Neither thread goes on until both have arrived, which brings the two answers as close
      // together as possible.
      std::barrier start(2);
      std::string approveResult;
      std::string otherResult;
      std::thread approver([&] {
        start.arrive_and_wait();
        // Each thread writes a string of its own, and both are read after the joins, so they need
        // no lock. The string is kAccepted or the sentence of the refusal.
        approveResult = outcomeOf<ServiceError>([&] { send(reply, "lan"); });
      });
      std::thread answerer([&] {
        start.arrive_and_wait();
        otherResult = outcomeOf<ServiceError>([&] {
          if (other == Second::deny) {
            service().deny(request.id, "cloud", nullptr);
          } else {
            send(reply, "cloud");
          }
        });
      });
      approver.join();
      answerer.join();

      const RequestState state = service().request(request.id)->state;
      // The state the request is in if the second thread wins. The losing approval must name it in
      // its refusal.
      const std::string winner = other == Second::deny ? "denied" : "approved";
      if (approveResult == kAccepted) {
        // If the approver won, the other thread hears approved, whether it tried to deny or to
        // approve.
        EXPECT_EQ("that request was already approved", otherResult);
        EXPECT_EQ(RequestState::approved, state);
      } else {
        EXPECT_EQ(kAccepted, otherResult);
        EXPECT_EQ("that request was already " + winner, approveResult);
        EXPECT_EQ(other == Second::deny ? RequestState::denied : RequestState::approved, state);
      }
      // The credential is held exactly when the request ended approved.
      EXPECT_EQ(state == RequestState::approved, service().credentialWaiting(request.id));
    }
  }
}

}  // namespace
}  // namespace vellacort::service
