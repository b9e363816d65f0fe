/*
 * Drives a SealedRoad against a scripted computer that lives in the fixture. A call on the road
 * first fetches the computer's card if none is held, then posts a sealed envelope; the fixture
 * opens it, records the inner call, runs the test's route and seals the answer back. Tests steer
 * this by changing the fixture's members between calls, since the script reads them at each
 * exchange. The cases cover which cards are accepted, how bad replies are reported, and what each
 * route sends.
 */
#include "phone/SealedRoad.hpp"
#include "support/FixedClock.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/CryptoError.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/JsonReader.hpp"
#include "phone/URLError.hpp"
#include "support/MacStandIn.hpp"
#include "support/ScriptedHTTP.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::phone {
namespace {

using test::MacStandIn;
using test::ScriptedHTTP;
using testing::kAccepted;
using testing::outcomeOf;
using testing::sentenceOf;

// Turns the body into text, so the road has to parse it as it would a real response.
HTTPResponse json(std::int64_t status, const nlohmann::json& body) { return {status, body.dump()}; }

// SealedRoadTest plays the computer's clear routes: "v1/card" gives the card,
// "v1/sealed" opens the call, hands the inner call to `route` and seals
// what it answers back to the phone.
class SealedRoadTest : public ::testing::Test {
 protected:
  using Route = std::function<nlohmann::json(const nlohmann::json& inner)>;

  // The script captures this and not copies, so a later change to card_, route_, sealedAnswer_ or
  // replyID_ takes effect at the next exchange, even on a road that already exists.
  SealedRoadTest() {
    http_.answer([this](const ScriptedHTTP::Exchange& e) { return serve(e); });
    road_ = makeRoad(true);
  }

  // Gives a new road that has not fetched a card yet. With pinPQ false the pairing carries no
  // post-quantum key, only the one from spki(). The new road shares http_ with earlier ones, so
  // recorded exchanges add up across roads.
  std::unique_ptr<SealedRoad> makeRoad(bool pinPQ) {
    SealedRoad::Paired paired{mac_.daemonID(), "phone-1", crypto::SecureBytes::fromText("s3cr\"et-0123456789"),
                              mac_.spki(), pinPQ ? std::optional(mac_.pq()) : std::nullopt};
    // The private key is rebuilt from its seed so that the fixture keeps its own copy in
    // phoneCloud_, whose public half it needs for sealing replies.
    return SealedRoad::fromAddress("127.0.0.1:8645", std::move(paired),
                                   crypto::XWingPrivateKey::fromSeed(phoneCloud_.seed().view()), 5, http_, clock_);
  }

  HTTPResponse serve(const ScriptedHTTP::Exchange& e) {
    if (e.url == "http://127.0.0.1:8645/v1/card") {
      return json(200, card_);
    }
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
    // wrong URL is reported and serving goes on.
    EXPECT_EQ("http://127.0.0.1:8645/v1/sealed", e.url);
    const nlohmann::json envelope = kit::JsonReader::read(*e.body);
    // A clear answer is returned before the envelope is opened, so such a call does not show up in
    // calls_ and route_ does not run.
    if (sealedAnswer_) {
      return json(400, *sealedAnswer_);
    }
    const nlohmann::json inner = mac_.openCall(envelope);
    calls_.push_back(inner);
    // The reply normally carries the id of the envelope it answers. Setting replyID_ makes it look
    // like the answer to some other call.
    return json(200, MacStandIn::reply(route_(inner), replyID_.value_or(envelope["id"].get<std::string>()),
                                       phoneCloud_.publicKey().raw()));
  }

  std::size_t cardFetches() const {
    std::size_t count = 0;
    for (const auto& e : http_.exchanges()) {
      count += e.url.ends_with("/v1/card") ? 1 : 0;
    }
    return count;
  }

  MacStandIn mac_;
  crypto::XWingPrivateKey phoneCloud_ = crypto::XWingPrivateKey::generate();
  ScriptedHTTP http_;
  FixedClock clock_{1'700'000'000.5};
  // Built from mac_, which therefore has to be declared above it: members are initialised in
  // declaration order.
  nlohmann::json card_ = mac_.card();
  // When set, sent unsealed with status 400 in place of a sealed reply.
  std::optional<nlohmann::json> sealedAnswer_;
  std::optional<std::string> replyID_;
  Route route_ = [](const nlohmann::json&) { return nlohmann::json{{"ok", true}}; };
  // The opened inner calls, oldest first, so calls_.back() is the latest one.
  std::vector<nlohmann::json> calls_;
  // Declared last so that it is destroyed before http_ and clock_, which it was given.
  std::unique_ptr<SealedRoad> road_;
};

// The first call needs the card for sealing and fetches it; the second reuses it. Two calls to
// pending() thus make one card fetch and two sealed calls.
TEST_F(SealedRoadTest, FetchesTheCardOnceThenSealsEachCall) {
  route_ = [](const nlohmann::json&) {
    return nlohmann::json{{"ok", true},
                          {"pending", {{{"request_id", "r1"}, {"expires_at", 9}}}},
                          {"allowances", nlohmann::json::array()}};
  };
  const PendingList list = road_->pending();
  EXPECT_EQ(1u, list.rows.size());
  road_->pending();
  EXPECT_EQ(1u, cardFetches());
  ASSERT_EQ(2u, calls_.size());
  // The inner call names the device and carries its secret; the body is an
  // empty object, never null.
  EXPECT_EQ((nlohmann::json{{"device_id", "phone-1"},
                            {"device_secret", "s3cr\"et-0123456789"},
                            {"method", "GET"},
                            {"path", "/v1/pending"},
                            {"body", nlohmann::json::object()}}),
            calls_[0]);
  // The secret never crosses in the clear.
  for (const auto& e : http_.exchanges()) {
    EXPECT_EQ(std::string::npos, e.body.value_or("").find("et-0123456789")) << e.url;
  }
}

// A card must carry the paired daemon id and verify under the pinned keys. A missing sig_pq is
// refused when a post-quantum key was pinned and accepted when none was, while unknown members do
// no harm. A card without sig counts as malformed, and an "ok": false answer passes on its error
// text or falls back to a general sentence.
TEST_F(SealedRoadTest, TrustsOnlyACardOfThePairedMac) {
  nlohmann::json withExtras = mac_.card();
  withExtras["note"] = "not part of the card";
  nlohmann::json noPQ = mac_.card();
  noPQ.erase("sig_pq");
  nlohmann::json noSig = mac_.card();
  noSig.erase("sig");
  const std::string notMine = "the request is not signed by the daemon this phone paired with";
  const struct {
    const char* why;
    nlohmann::json card;
    bool pinPQ;
    std::string outcome;
  } kCases[] = {
      {"extra members", withExtras, true, kAccepted},
      {"no sig_pq, its key pinned", noPQ, true, notMine},
      {"no sig_pq, no key pinned", noPQ, false, kAccepted},
      {"another daemon id", mac_.card(1, "mac-other"), true, notMine},
      {"another computer", MacStandIn().card(), true, notMine},
      {"no sig", noSig, true, "malformed request: that computer's card came back wrong"},
      {"ok false", {{"ok", false}}, true, "the computer refused"},
      {"ok false with an error",
       {{"ok", false}, {"error", "this computer has no card"}},
       true,
       "this computer has no card"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    card_ = c.card;
    // Each row needs its own road, since the pinned keys are fixed when the road is made and a
    // card held from one row must not carry over to the next.
    auto road = makeRoad(c.pinPQ);
    EXPECT_EQ(c.outcome, outcomeOf<RequestError>([&] { road->refreshCard(); }));
  }
}

// The script still serves the other computer's card at the end, so a fresh fetch would be refused
// again. currentCard can only succeed by returning the card already held.
TEST_F(SealedRoadTest, AFailedRefreshKeepsTheHeldCard) {
  const kit::CloudCard held = road_->refreshCard();
  card_ = MacStandIn().card();
  EXPECT_THROW(road_->refreshCard(), RequestError);
  EXPECT_EQ(held, road_->currentCard());
}

// In the first two rows the answer comes in the clear, so their empty payload is never used. The
// others get a sealed reply whose id or content is wrong.
TEST_F(SealedRoadTest, ReportsWhatComesBackInsteadOfARightReply) {
  const struct {
    const char* why;
    std::optional<nlohmann::json> clear;
    std::optional<std::string> replyID;
    nlohmann::json payload;
    std::string outcome;
  } kCases[] = {
      {"a refusal in the clear",
       nlohmann::json{{"ok", false}, {"error", "the box did not open"}},
       std::nullopt,
       {},
       "the box did not open"},
      {"no error in the clear",
       nlohmann::json{{"ok", false}},
       std::nullopt,
       {},
       "malformed request: that was not a sealed reply"},
      {"another call's id",
       std::nullopt,
       "another-call",
       {{"ok", true}},
       "malformed request: that reply is not this call's"},
      {"ok false, no error", std::nullopt, std::nullopt, {{"ok", false}}, "the computer refused"},
      {"ok false with an error",
       std::nullopt,
       std::nullopt,
       {{"ok", false}, {"error", "no such route"}},
       "no such route"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // All three settings are written in every round, so nothing is left over from the row before.
    // The road itself is shared, which means a failed call must leave it usable.
    sealedAnswer_ = c.clear;
    replyID_ = c.replyID;
    // Captures the row by reference, which is fine because the call below runs within the same
    // round and the next round replaces the route.
    route_ = [&](const nlohmann::json&) { return c.payload; };
    EXPECT_EQ(c.outcome, sentenceOf<RequestError>([&] { road_->nudgeSeen("n1"); }));
  }
}

TEST_F(SealedRoadTest, RefusesAReplyThatDoesNotDecode) {
  http_.answer([this](const ScriptedHTTP::Exchange& e) {
    if (e.url.ends_with("/v1/card")) {
      return json(200, card_);
    }
    const auto id = kit::JsonReader::read(*e.body)["id"].get<std::string>();
    // The envelope is sealed properly, with the right recipient, kind and id, so it opens. Only
    // its content falls short: a status with no body beside it.
    const auto sealed =
        kit::CloudSeal::seal(test::bytes(R"({"status":200})"), phoneCloud_.publicKey().raw(), "reply", id);
    return json(200, sealed.asDictionary());
  });
  EXPECT_EQ("malformed request: the reply did not decode", sentenceOf<RequestError>([&] { road_->pending(); }));
}

// The credential travels sealed twice. Opening the call yields a body whose credential is still an
// envelope of its own, which the computer opens in a separate step.
TEST_F(SealedRoadTest, ApprovesWithACredentialSealedForTheMacAlone) {
  const VellacortRequest request =
      VellacortRequest::fromDaemon(mac_.request("req-1", {{"credential", "github"}}), mac_.spki(), mac_.pq());
  const CredentialOffer offer = CredentialOffer::forRequest(
      request, "github", "bearer", crypto::SecureBytes::fromText("ghp_value"), 60, std::nullopt, clock_);
  const crypto::Bytes signature = {1};
  road_->approve(request, signature, std::nullopt, &offer, 1'700'000'000.0, DrawnFrom::poll);
  ASSERT_EQ(1u, calls_.size());
  const nlohmann::json body = calls_[0]["body"];
  EXPECT_EQ("/v1/approve", calls_[0]["path"]);
  EXPECT_EQ("POST", calls_[0]["method"]);
  EXPECT_EQ("req-1", body["request_id"]);
  EXPECT_EQ("phone-1", body["device_id"]);
  // Base64 of the single byte 1. An absent post-quantum signature is left out of the body
  // altogether, not written as null.
  EXPECT_EQ("AQ==", body["signature"]);
  EXPECT_FALSE(body.contains("signature_pq"));
  EXPECT_EQ("poll", body["timing"]["source"]);
  // The inner envelope has its own kind and uses the request's id, which ties the credential to
  // this one approval.
  const kit::CloudEnvelope cred = kit::CloudEnvelope::fromObject(body["credential"]);
  EXPECT_EQ("cred", cred.kind);
  EXPECT_EQ("req-1", cred.id);
  // The expiry is the fixed clock's 1'700'000'000.5 plus the 60 seconds of the offer, with the
  // fraction dropped: 1'700'000'060.
  EXPECT_EQ((nlohmann::json{{"request_id", "req-1"},
                            {"name", "github"},
                            {"kind", "bearer"},
                            {"value", "ghp_value"},
                            {"expires_at", 1'700'000'060}}),
            mac_.openCredential(body["credential"]));

  // Without a card that can be fetched nothing is sent.
  card_ = {{"ok", false}};
  // road_ already holds a card and would not need to fetch one, so this case takes a new road.
  auto fresh = makeRoad(true);
  const std::size_t before = http_.exchanges().size();
  EXPECT_THROW(fresh->approve(request, signature, std::nullopt, &offer, std::nullopt, DrawnFrom::poll), RequestError);
  EXPECT_EQ(before + 1, http_.exchanges().size());  // the card fetch alone
}

TEST_F(SealedRoadTest, SpeaksTheOtherRoutesWithTheirBodies) {
  route_ = [](const nlohmann::json& inner) {
    if (inner["path"] == "/v1/secrets") {
      return nlohmann::json{{"ok", true}, {"added", {"github"}}};
    }
    return nlohmann::json{{"ok", true}};
  };
  const SecretAnnouncement github{"github", "bearer", {"api.github.com"}, {}, std::nullopt, std::nullopt, std::nullopt};
  // The result is the list of names the computer says it added, here read from the "added" array.
  EXPECT_EQ((std::vector<std::string>{"github"}), road_->announce({github}, 4));
  EXPECT_EQ((nlohmann::json{{"secrets", {github.asDictionary()}}, {"seq", 4}}), calls_.back()["body"]);
  // With "added" as a plain string instead of an array, the result is an empty list and not an
  // error.
  route_ = [](const nlohmann::json&) { return nlohmann::json{{"ok", true}, {"added", "github"}}; };
  EXPECT_TRUE(road_->announce({github}, 5).empty());

  road_->endAllowance("req-9");
  EXPECT_EQ("/v1/allowance/end", calls_.back()["path"]);
  EXPECT_EQ((nlohmann::json{{"request_id", "req-9"}}), calls_.back()["body"]);
  road_->registerCloudKey(std::vector<std::uint8_t>{7, 7});
  // Keys travel as base64: the two bytes 7, 7 become "Bwc=".
  EXPECT_EQ((nlohmann::json{{"cloud_public_key", "Bwc="}}), calls_.back()["body"]);
  road_->nudgeSeen("n1");
  EXPECT_EQ((nlohmann::json{{"id", "n1"}}), calls_.back()["body"]);
}

// The route drops daemon_sig_pq from a properly signed request. A road with the post-quantum key
// pinned refuses it; a road without that pin accepts it on the remaining signature.
TEST_F(SealedRoadTest, FetchesRequestsCheckedUnderThePinnedKeys) {
  route_ = [this](const nlohmann::json& inner) {
    EXPECT_EQ("/v1/request/req-1", inner["path"]);
    nlohmann::json object = mac_.request("req-1", {{"reason", "r"}});
    object.erase("daemon_sig_pq");
    return object;
  };
  EXPECT_EQ("the request is not signed by the daemon this phone paired with",
            sentenceOf<RequestError>([&] { road_->request("req-1"); }));
  auto noPQ = makeRoad(false);
  EXPECT_EQ("req-1", noPQ->request("req-1").requestID);
}

// The space makes the address unusable in a URL. That is reported by an empty pointer, not by an
// exception.
TEST_F(SealedRoadTest, NeedsAnAddressThatMakesAURL) {
  SealedRoad::Paired paired{"m", "p", crypto::SecureBytes::fromText("s"), mac_.spki(), std::nullopt};
  EXPECT_FALSE(SealedRoad::fromAddress("mac local", std::move(paired), crypto::XWingPrivateKey::generate(), 5, http_));
}

}  // namespace
}  // namespace vellacort::phone
