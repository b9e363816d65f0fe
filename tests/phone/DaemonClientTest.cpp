#include "phone/DaemonClient.hpp"
#include "support/FixedClock.hpp"

#include <gtest/gtest.h>

#include "kit/JsonReader.hpp"
#include "phone/SoftwareSigner.hpp"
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

HTTPResponse json(std::int64_t status, const nlohmann::json& body) { return {status, body.dump()}; }

class DaemonClientTest : public ::testing::Test {
 protected:
  DaemonClientTest() : client_("http://192.168.1.20:8645", 5, http_, clock_) {}

  // Needs an earlier call that carried a body: an empty exchange list or a call sent without a
  // body leaves nothing to dereference. It sees only the latest call, so checks on one call must
  // come before the next.
  nlohmann::json lastBody() const { return kit::JsonReader::read(*http_.exchanges().back().body); }

  // Members are built in the order declared, and client_ is constructed from http_ and clock_, so
  // both must stay above it.
  ScriptedHTTP http_;
  // The quarter second is exact in binary, so the tests can compare for equality:
  // 1'700'000'100'250 in milliseconds, or 1'700'000'110.25 ten seconds later.
  FixedClock clock_{1'700'000'100.25};
  DaemonClient client_;
  MacStandIn mac_;
};

TEST_F(DaemonClientTest, MakesAClientFromAnAddressAsTyped) {
  const struct {
    const char* address;
    std::optional<std::string> base;
  } kCases[] = {
      {"192.168.1.20:8645", "http://192.168.1.20:8645"},
      {" \t192.168.1.20:8645\u3000", "http://192.168.1.20:8645"},
      {"https://mac.local:8645/", "https://mac.local:8645/"},
      {"192.168.1.20:8645\n", std::nullopt},
      {"mac local", std::nullopt},
      {"1http://x", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    const auto client = DaemonClient::fromAddress(c.address, 5, http_);
    EXPECT_EQ(c.base, client ? std::optional(client->base()) : std::nullopt);
  }
}

// The HTTP status never decides the outcome; it only fills the sentence when a refusal brings no
// error text. The flag must be a JSON true: the text "true" counts as a refusal, and a reply that
// is no object is unreadable.
TEST_F(DaemonClientTest, JudgesAReplyByItsOkFlagAlone) {
  const struct {
    const char* why;
    HTTPResponse response;
    std::string outcome;
  } kCases[] = {
      {"ok with status 500", json(500, {{"ok", true}}), kAccepted},
      {"ok false, no error, 403", json(403, {{"ok", false}}), "the daemon refused (403)"},
      {"ok false with an error", json(200, {{"ok", false}, {"error", "no phone is paired with this computer"}}),
       "no phone is paired with this computer"},
      {"ok as a text", json(200, {{"ok", "true"}}), "the daemon refused (200)"},
      {"a list", json(200, nlohmann::json::array({1})), "the daemon sent something unreadable"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The answer holds c by reference, which is enough because the call that uses it happens in
    // the same pass of the loop.
    http_.answer([&](const ScriptedHTTP::Exchange&) { return c.response; });
    EXPECT_EQ(c.outcome, outcomeOf<RequestError>([&] { client_.call("v1/health"); }));
  }
  // A body that is not JSON at all is the JSON reader's to word.
  http_.answer([](const ScriptedHTTP::Exchange&) { return HTTPResponse{200, ""}; });
  EXPECT_EQ("the text is not JSON (a fault at byte 1)",
            sentenceOf<kit::JsonReadError>([&] { client_.call("v1/health"); }));
  // A transport failure passes through as URLError and is not reworded as a refusal. The return
  // type is spelled out because a lambda that only throws would be deduced as void.
  http_.answer([](const ScriptedHTTP::Exchange&) -> HTTPResponse {
    throw URLError(URLError::cannotConnectToHost, "could not connect");
  });
  EXPECT_THROW(client_.call("v1/health"), URLError);
}

// Only ok is needed: a missing daemon_id reads as "?", host as empty, version as 0 and cloud as
// false. The call goes out without a body and with the timeout given to the constructor.
TEST_F(DaemonClientTest, AsksTheHealthRouteAndReadsItLeniently) {
  http_.answer([](const ScriptedHTTP::Exchange&) { return json(200, {{"ok", true}}); });
  const DaemonClient::Health bare = client_.health();
  EXPECT_EQ("?", bare.daemonID);
  EXPECT_EQ("", bare.host);
  EXPECT_EQ(0, bare.version);
  EXPECT_FALSE(bare.cloud);
  const auto exchange = http_.exchanges().back();
  EXPECT_EQ("http://192.168.1.20:8645/v1/health", exchange.url);
  EXPECT_FALSE(exchange.body);
  EXPECT_EQ(5, exchange.timeout);

  http_.answer([](const ScriptedHTTP::Exchange&) {
    return json(200, {{"ok", true}, {"daemon_id", "mac-1"}, {"host", "mac"}, {"version", 1}, {"cloud", true}});
  });
  const DaemonClient::Health full = client_.health();
  EXPECT_EQ("mac-1", full.daemonID);
  EXPECT_EQ("mac", full.host);
  EXPECT_EQ(1, full.version);
  EXPECT_TRUE(full.cloud);
}

// The id is percent-encoded into a single path segment, / as %2F and ? as %3F, so it can neither
// climb to another route nor start a query. The reply lacks its post-quantum signature: that
// passes when no such key is pinned and fails once one is.
TEST_F(DaemonClientTest, FetchesAndChecksARequestUnderBothPinnedKeys) {
  http_.answer([&](const ScriptedHTTP::Exchange& e) {
    EXPECT_EQ("http://192.168.1.20:8645/v1/request/req-1%2F..%3Fx", e.url);
    nlohmann::json object = mac_.request("req-1", {{"reason", "r"}});
    object.erase("daemon_sig_pq");
    return json(200, object);
  });
  EXPECT_EQ(kAccepted, outcomeOf<RequestError>([&] { client_.request("req-1/..?x", mac_.spki(), std::nullopt); }));
  EXPECT_EQ("the request is not signed by the daemon this phone paired with",
            sentenceOf<RequestError>([&] { client_.request("req-1/..?x", mac_.spki(), mac_.pq()); }));
}

// Stamps go out in whole milliseconds, so a drawing time of 1'700'000'099.0 becomes
// 1'700'000'099'000. Comparing whole bodies also proves what is left out: signature_pq without a
// second signature, and drawn_at when the time is not known.
TEST_F(DaemonClientTest, ApprovesAndDeniesWithTheirStamps) {
  const VellacortRequest request =
      VellacortRequest::fromDaemon(mac_.request("req-1", nlohmann::json::object()), mac_.spki(), mac_.pq());
  http_.answer([](const ScriptedHTTP::Exchange&) { return json(200, {{"ok", true}}); });
  const crypto::Bytes signature = {1, 2, 3};
  const crypto::Bytes pqSignature = {4, 5};
  client_.approve(request, "phone-1", signature, std::nullopt, 1'700'000'099.0, DrawnFrom::push);
  EXPECT_EQ("http://192.168.1.20:8645/v1/approve", http_.exchanges().back().url);
  EXPECT_EQ((nlohmann::json{
                {"request_id", "req-1"},
                {"digest", request.digest},
                {"device_id", "phone-1"},
                {"signature", "AQID"},
                {"timing", {{"posted_at", 1'700'000'100'250}, {"source", "push"}, {"drawn_at", 1'700'000'099'000}}}}),
            lastBody());
  // Bytes travel as padded Base64: the two bytes 4 and 5 become BAU=, as 1, 2 and 3 became AQID
  // above.
  client_.approve(request, "phone-1", signature, pqSignature, std::nullopt, DrawnFrom::poll);
  EXPECT_EQ("BAU=", lastBody()["signature_pq"]);

  // A denial carries no digest, device id or signature, only the request id and its timing.
  client_.deny(request, std::nullopt, DrawnFrom::cloud);
  EXPECT_EQ("http://192.168.1.20:8645/v1/deny", http_.exchanges().back().url);
  EXPECT_EQ(
      (nlohmann::json{{"request_id", "req-1"}, {"timing", {{"posted_at", 1'700'000'100'250}, {"source", "cloud"}}}}),
      lastBody());
}

// An offer needs a fingerprint and exactly three choices, all of them texts; one fault refuses the
// whole offer. The post-quantum fingerprint is optional, as the accepted first case has none.
TEST_F(DaemonClientTest, ReadsThePairOffersAnswerStrictly) {
  const SoftwareSigner phone;
  const auto cloud = crypto::XWingPrivateKey::generate();
  const struct {
    const char* why;
    nlohmann::json reply;
    std::string outcome;
  } kCases[] = {
      {"three choices", {{"ok", true}, {"fingerprint", "f"}, {"choices", {"11", "22", "33"}}}, kAccepted},
      {"two choices",
       {{"ok", true}, {"fingerprint", "f"}, {"choices", {"11", "22"}}},
       "malformed request: the pairing offer came back wrong"},
      {"four choices",
       {{"ok", true}, {"fingerprint", "f"}, {"choices", {"11", "22", "33", "44"}}},
       "malformed request: the pairing offer came back wrong"},
      {"a number among them",
       {{"ok", true}, {"fingerprint", "f"}, {"choices", {"11", 22, "33"}}},
       "malformed request: the pairing offer came back wrong"},
      {"no fingerprint",
       {{"ok", true}, {"choices", {"11", "22", "33"}}},
       "malformed request: the pairing offer came back wrong"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    http_.answer([&](const ScriptedHTTP::Exchange&) { return json(200, c.reply); });
    EXPECT_EQ(c.outcome, outcomeOf<RequestError>([&] {
                client_.pair("tok", "phone-1", "Pixel", phone.publicKeyDER(), phone.pqPublicKey(),
                             cloud.publicKey().raw());
              }));
  }
  // Every pass of the loop sent the same arguments, so checking the last body covers them all.
  EXPECT_EQ((nlohmann::json{{"token", "tok"},
                            {"device_id", "phone-1"},
                            {"name", "Pixel"},
                            {"public_key", kit::Base64::encode(phone.publicKeyDER())},
                            {"public_key_pq", kit::Base64::encode(phone.pqPublicKey())},
                            {"cloud_public_key", kit::Base64::encode(cloud.publicKey().raw())}}),
            lastBody());
  http_.answer([](const ScriptedHTTP::Exchange&) {
    return json(200, {{"ok", true}, {"fingerprint", "f"}, {"fingerprint_pq", "g"}, {"choices", {"1", "2", "3"}}});
  });
  const auto offer =
      client_.pair("tok", "phone-1", "Pixel", phone.publicKeyDER(), phone.pqPublicKey(), cloud.publicKey().raw());
  EXPECT_EQ("g", offer.fingerprintPQ);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), offer.choices);
}

TEST_F(DaemonClientTest, ConfirmsOnlyWithTheMacTheLinkNamed) {
  const SoftwareSigner phone;
  const auto cloud = crypto::XWingPrivateKey::generate();
  const nlohmann::json inner =
      mac_.pairingAnswer("phone-1", phone.publicKeyDER(), phone.pqPublicKey(), cloud.publicKey().raw());
  http_.answer([&](const ScriptedHTTP::Exchange&) {
    return json(200, MacStandIn::wrap(inner, cloud.publicKey().raw(), "phone-1"));
  });

  const Pairing record = client_.confirm("tok", "42", "phone-1", cloud, mac_.fingerprint());
  EXPECT_EQ("http://192.168.1.20:8645/v1/pair/confirm", http_.exchanges().back().url);
  EXPECT_EQ((nlohmann::json{{"token", "tok"}, {"code", "42"}}), lastBody());
  EXPECT_EQ("phone-1", record.deviceID);
  // The pairing record must hold a proof that matches the very keys this phone offered.
  EXPECT_TRUE(record.verifiesProof(phone.publicKeyDER(), phone.pqPublicKey(), cloud.publicKey().raw()));

  // Someone else on the network answering with their own keys.
  EXPECT_EQ(
      "malformed request: that pairing answer is not from the computer in the link",
      sentenceOf<RequestError>([&] { client_.confirm("tok", "42", "phone-1", cloud, MacStandIn().fingerprint()); }));
}

// An empty device id means the phone no longer knows it: the field is left out of the body, and
// the id is taken from the answer instead. A known id is sent along.
TEST_F(DaemonClientTest, RecoversWithOrWithoutItsDeviceID) {
  const SoftwareSigner phone;
  const auto cloud = crypto::XWingPrivateKey::generate();
  nlohmann::json inner =
      mac_.pairingAnswer("phone-1", phone.publicKeyDER(), phone.pqPublicKey(), cloud.publicKey().raw());
  // Must be set before the answer is wrapped; the handler wraps inner anew on each call.
  inner["recovery_left"] = 9;
  http_.answer([&](const ScriptedHTTP::Exchange&) {
    return json(200, MacStandIn::wrap(inner, cloud.publicKey().raw(), "phone-1"));
  });

  const Pairing blind = client_.recover("", "abcde-fghjk", "Pixel", phone.publicKeyDER(), phone.pqPublicKey(),
                                        cloud.publicKey().raw(), cloud);
  EXPECT_EQ("phone-1", blind.deviceID);
  EXPECT_EQ(9, blind.recoveryLeft);
  EXPECT_FALSE(lastBody().contains("device_id"));
  EXPECT_EQ("http://192.168.1.20:8645/v1/recover", http_.exchanges().back().url);

  client_.recover("phone-1", "abcde-fghjk", "Pixel", phone.publicKeyDER(), phone.pqPublicKey(), cloud.publicKey().raw(),
                  cloud);
  EXPECT_EQ("phone-1", lastBody()["device_id"]);
  EXPECT_EQ("abcde-fghjk", lastBody()["code"]);
}

// Allowances arrive as seconds left and become a point in time on the client's clock:
// 1'700'000'100.25 + 10 gives 1'700'000'110.25. The row's expires_at of 5 lies far behind that
// clock, yet the row is still listed.
TEST_F(DaemonClientTest, ReadsThePendingListAtTheClocksTime) {
  http_.answer([](const ScriptedHTTP::Exchange&) {
    return json(200, {{"ok", true},
                      {"pending", {{{"request_id", "r"}, {"expires_at", 5}}}},
                      {"allowances", {{{"request_id", "a"}, {"name", "n"}, {"seconds_left", 10}}}}});
  });
  const PendingList list = client_.pending();
  EXPECT_EQ("http://192.168.1.20:8645/v1/pending", http_.exchanges().back().url);
  EXPECT_EQ(1u, list.rows.size());
  // Stops the test here if the list is absent, since the next line dereferences it.
  ASSERT_TRUE(list.allowances);
  EXPECT_EQ(1'700'000'110.25, (*list.allowances)[0].until);
}

}  // namespace
}  // namespace vellacort::phone
