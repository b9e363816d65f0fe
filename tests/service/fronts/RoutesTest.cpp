/*
 * Drives the route table with simulated phones and raw requests, and checks both the answers and
 * what the service is left holding. On the usual path a phone pairs by offer and confirm, reads
 * the card for the computer's key, then posts sealed calls to /v1/sealed, where the box is opened,
 * the device proved and the inner route run. A call refused before its inner route runs is
 * answered in the clear, while an inner route's own refusal travels inside the sealed answer with
 * its own status. Some tests call handle directly, block writes or break the random source.
 */
#include "service/fronts/Routes.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

#include "crypto/Random.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "service/broker/SecretNames.hpp"
#include "service/road/Devices.hpp"
#include "service/road/HTTPServer.hpp"
#include "support/RawClient.hpp"
#include "support/SentenceOf.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"
#include "support/SimPhone.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// RoutesTest runs the route table behind a real LAN listener on the
// loopback, over a service on a fresh home with a hand-moved clock. No
// phone is paired until a test pairs one.
class RoutesTest : public ServiceFixture {
 protected:
  // The routes are built over service(), so the service has to be up before serve. The tests count
  // on github being known already, for example when an announcement reports which names are new.
  void SetUp() override {
    start();
    know({{"github", "bearer"}});
    serve();
  }

  // The old listener goes first because it was built on the routes replaced on the next line. Port
  // 0 lets the system pick a free port, which is known only after start, so port_ is read back
  // last. A phone made before a second serve was given the earlier port.
  void serve() {
    server_.reset();
    routes_ = std::make_unique<Routes>(service(), opened_);
    server_ = std::make_unique<HTTPServer>(*routes_, std::vector<std::string>{"127.0.0.1"}, 0);
    server_->start();
    port_ = server_->ports().at(0);
  }

  // The setting is changed before the restart so that the service coming up runs with it. The
  // listener is stopped ahead of the restart, since its routes refer to the service being
  // replaced, and serve then builds both anew.
  void clearRoad() {
    config_.requireSealed = false;
    server_.reset();
    restart();
    serve();
  }

  // paired pairs a simulated phone through a window opened as "pair.open" does.
  std::unique_ptr<SimPhone> paired(const std::string& id = "phone-b") {
    // The checks in here are EXPECT because ASSERT returns void, which does not compile in a
    // function that returns a phone. A failed step is therefore recorded and the helper carries
    // on.
    auto phone = std::make_unique<SimPhone>(port_, id);
    const auto link = SimPhone::parse(service().openPairing(service().pairingHost()).url);
    const auto offered = phone->offer(link);
    EXPECT_EQ(200, offered.status) << offered.raw;
    // The code is taken straight from the session, in place of a person reading it off the
    // terminal. The answer is kept because the recovery codes that later tests use are in it.
    pairedAnswer_ = phone->confirm(link, service().pairing().session()->code);
    EXPECT_EQ(true, pairedAnswer_.value("paired", false)) << pairedAnswer_.dump();
    // The card carries the computer's cloud key, which the phone's later calls are sealed to.
    EXPECT_TRUE(phone->readCard());
    return phone;
  }

  // The whole body of a refusal. Tests compare it for equality, so an extra member in an answer
  // would fail them too.
  static json failure(const char* sentence) { return {{"ok", false}, {"error", sentence}}; }

  // registering is `phone`'s sealed call registering `key` as its cloud key.
  static json registering(SimPhone& phone, const crypto::XWingPrivateKey& key) {
    // Each call seals a new box, even for the same key. A test that wants to send one box twice
    // has to keep the returned value instead of calling this again.
    return phone.envelope("POST", "/v1/cloud-key", {{"cloud_public_key", kit::Base64::encode(key.publicKey().raw())}});
  }

  // blockWrites makes every write of the registry and of the list of
  // secrets fail (a folder stands where each temporary file goes).
  void blockWrites(bool blocked = true) {
    // The inner folder x keeps the outer one from being empty, so a plain remove or a rename over
    // it cannot clear the way. Passing false takes both folders away again, which a test needs
    // before any step that has to save.
    for (const std::string file : {Devices::kFile, SecretNames::kFile}) {
      if (blocked) {
        std::filesystem::create_directories(temp_.file(file + ".tmp") / "x");
      } else {
        std::filesystem::remove_all(temp_.file(file + ".tmp"));
      }
    }
  }

  // notSaved is the sentence of a registry write that blockWrites made
  // fail, with the system's reason for it.
  static std::string notSaved() { return std::string(Devices::kNotSaved) + " (" + std::strerror(EEXIST) + ")"; }

  // namesNoPath checks that what a peer was sent does not say where the home is.
  void namesNoPath(const std::string& sent) {
    // Only the home's full path is searched for, so a bare file name in the text would pass.
    EXPECT_EQ(std::string::npos, sent.find(temp_.home().path().string())) << sent;
  }

  // Set by serve, and different after each one.
  int port_ = 0;
  json pairedAnswer_;  // what the last phone paired by `paired` was told
  // Remembers the sealed calls already opened. It is declared ahead of the routes that are given
  // it, so it is still there when they are destroyed, and serve hands the same one to each new
  // table.
  OpenedCalls opened_;
  std::unique_ptr<Routes> routes_;
  std::unique_ptr<HTTPServer> server_;  // after the routes, so it stops first
};

// The open routes are sent empty bodies, so their own complaints show that they were reached. A
// path that does not exist gets the same sentence as a real closed route, as does "get" in small
// letters, while a near miss on the sealed route is told that there is no such route.
TEST_F(RoutesTest, InTheClearOnlyTheOpenRoutesAnswer) {
  const char* const kSealedOnly = "this computer only answers that on the sealed road";
  const struct {
    const char* method;
    const char* path;
    json body;
    int status;
    json payload;  // null: only the status is checked
  } kCases[] = {
      {"GET", "/v1/health", nullptr, 200, nullptr},
      {"GET", "/v1/card", nullptr, 200, nullptr},
      {"POST", "/v1/pair", json::object(), 400, failure("that offer is missing something")},
      {"POST", "/v1/pair/confirm", json::object(), 400, failure("that confirmation is missing something")},
      {"POST", "/v1/recover", json::object(), 400, failure("that recovery is missing something")},
      {"POST", "/v1/sealed", json::object(), 400, failure("that is not a sealed call")},
      {"GET", "/v1/sealed", nullptr, 404, failure("no such route")},
      {"POST", "/v1/sealed/x", json::object(), 404, failure("no such route")},
      {"GET", "/v1/pending", nullptr, 400, failure(kSealedOnly)},
      {"POST", "/v1/approve", json::object(), 400, failure(kSealedOnly)},
      {"POST", "/v1/deny", {{"request_id", "r1"}}, 400, failure(kSealedOnly)},
      {"POST", "/v1/allowance/end", json::object(), 400, failure(kSealedOnly)},
      {"POST", "/v1/cloud-key", json::object(), 400, failure(kSealedOnly)},
      {"POST", "/v1/secrets", json::object(), 400, failure(kSealedOnly)},
      {"POST", "/v1/nudge/seen", json::object(), 400, failure(kSealedOnly)},
      {"GET", "/v1/request/r0011223344556677", nullptr, 400, failure(kSealedOnly)},
      {"get", "/v1/health", nullptr, 400, failure(kSealedOnly)},
      {"GET", "/nothing", nullptr, 400, failure(kSealedOnly)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto answer = RawClient::request(port_, c.method, c.path, c.body);
    EXPECT_EQ(c.status, answer.status);
    if (!c.payload.is_null()) {
      EXPECT_EQ(c.payload, answer.body);
    }
  }
}

TEST_F(RoutesTest, HealthAndCardSayWhoTheMacIs) {
  service().setListenAddresses({"127.0.0.1", "192.168.1.20"});
  EXPECT_EQ(json({{"ok", true},
                  {"daemon_id", kDaemonID},
                  {"host", "studio"},
                  {"addresses", {"192.168.1.20:8645"}},
                  {"cloud", true},
                  {"version", 1}}),
            RawClient::request(port_, "GET", "/v1/health").body);
  // Not const, because reading a missing key with [] is undefined on a const json, while here it
  // gives null and a plain test failure.
  auto card = RawClient::request(port_, "GET", "/v1/card").body;
  EXPECT_EQ(true, card["ok"]);
  EXPECT_EQ(kDaemonID, card["daemon_id"]);
  EXPECT_EQ(kit::Base64::encode(SoftPhone::macCloudKey(service())), card["key"]);
}

TEST_F(RoutesTest, WithoutTheSealedRequirementEveryRouteAnswersInTheClear) {
  // Comes before pairing, since it replaces the service and the listener and the phone has to be
  // given the new port.
  clearRoad();
  const auto phone = paired();
  const StoredRequest request = raiseBare();
  // The order of the rows matters, because they share one request. It must still be waiting for
  // the first row and for the incomplete approval; the row that denies it then makes the last two
  // true, where it is no longer served and cannot be denied again.
  const struct {
    const char* why;
    const char* method;
    std::string path;
    json body;
    int status;
    json payload;
  } kCases[] = {
      {"pending lists no allowances without a device",
       "GET",
       "/v1/pending",
       nullptr,
       200,
       {{"ok", true}, {"pending", {{{"request_id", request.id}, {"expires_at", request.expiresAt}}}}}},
      {"methods are compared exactly", "get", "/v1/health", nullptr, 404, failure("no such route")},
      {"so are paths", "GET", "/v1/health/", nullptr, 404, failure("no such route")},
      {"a phone route without credentials",
       "POST",
       "/v1/secrets",
       {{"secrets", json::array()}},
       400,
       failure("that device is not paired here")},
      {"a phone route with a wrong secret",
       "POST",
       "/v1/nudge/seen",
       {{"device_id", "phone-b"}, {"device_secret", std::string(48, '0')}, {"id", "n1"}},
       400,
       failure("that device is not paired here")},
      {"a phone route with the secret",
       "POST",
       "/v1/nudge/seen",
       {{"device_id", "phone-b"}, {"device_secret", phone->secret()}, {"id", "n1"}},
       200,
       {{"ok", true}}},
      {"secrets that are not a list of objects",
       "POST",
       "/v1/secrets",
       {{"device_id", "phone-b"}, {"device_secret", phone->secret()}, {"secrets", {1, 2}}},
       400,
       failure("no list of secrets in that")},
      {"an allowance not named",
       "POST",
       "/v1/allowance/end",
       {{"device_id", "phone-b"}, {"device_secret", phone->secret()}},
       400,
       failure("no allowance named")},
      {"no open allowance of that request",
       "POST",
       "/v1/allowance/end",
       {{"device_id", "phone-b"}, {"device_secret", phone->secret()}, {"request_id", "r1"}},
       200,
       {{"ok", true}, {"ended", false}}},
      {"a nudge not named",
       "POST",
       "/v1/nudge/seen",
       {{"device_id", "phone-b"}, {"device_secret", phone->secret()}},
       400,
       failure("no nudge named")},
      {"an approval missing its signature",
       "POST",
       "/v1/approve",
       {{"request_id", request.id}, {"device_id", "phone-b"}, {"digest", request.digest}},
       400,
       failure("that approval is missing something")},
      {"a request id that is not an id", "GET", "/v1/request/R..", nullptr, 404, failure("no such request")},
      {"an unknown request", "GET", "/v1/request/r0000000000000000", nullptr, 404, failure("no such request")},
      {"a deny naming no request", "POST", "/v1/deny", json::object(), 400, failure("no request named")},
      {"a deny needs no device",
       "POST",
       "/v1/deny",
       {{"request_id", request.id}},
       200,
       {{"ok", true}, {"state", "denied"}}},
      {"a decided request is no longer served", "GET", "/v1/request/" + request.id, nullptr, 404,
       failure("no such request")},
      {"a second deny",
       "POST",
       "/v1/deny",
       {{"request_id", request.id}},
       400,
       failure("that request was already denied")},
  };
  // Unlike the table for the sealed road, each row here compares the whole body, so the first row
  // also shows that no allowances member is sent when no device is named.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto answer = RawClient::request(port_, c.method, c.path, c.body);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.payload, answer.body);
  }
}

TEST_F(RoutesTest, APhonePairsAndDrivesTheSealedRoad) {
  // Pairing: the window, the offer, the number on the terminal.
  SimPhone phone(port_, "phone-b");
  const std::string url = service().openPairing(service().pairingHost()).url;
  const auto link = SimPhone::parse(url);
  const auto offered = phone.offer(link);
  ASSERT_EQ(200, offered.status) << offered.raw;
  const auto session = service().pairing().session();
  ASSERT_TRUE(session.has_value());
  // The offer has moved the session on from "open", and it now waits for the code. Nothing is
  // paired yet.
  EXPECT_EQ("offered", session->state);
  // The phone is given three numbers with the session's code among them. Confirming sends back the
  // one picked, so a person has to compare the phone with the terminal.
  EXPECT_EQ(3u, offered.body["choices"].size());
  EXPECT_NE(offered.body["choices"].end(),
            std::find(offered.body["choices"].begin(), offered.body["choices"].end(), session->code));
  const json answer = phone.confirm(link, session->code);
  // These ten codes are told in the answer to confirm. Each can later be traded once for a new
  // pairing of the same record, as RecoveryOverTheRoad shows.
  ASSERT_EQ(10u, answer["recovery_codes"].size()) << answer.dump();
  ASSERT_EQ(1u, journaled("paired").size());
  EXPECT_EQ("phone-b", journaled("paired")[0]["device"]);
  EXPECT_EQ(Pairing::Ending::paired, service().pairing().ending());
  ASSERT_TRUE(phone.readCard());

  // Announcing secrets.
  const auto announced =
      phone.call("POST", "/v1/secrets", {{"secrets", {{{"name", "github"}}, {{"name", "stripe"}}}}, {"seq", 1}});
  EXPECT_EQ(200, announced.status);
  // github was known from the set-up, so only stripe counts as added, while count covers both
  // names sent.
  EXPECT_EQ(json({{"ok", true}, {"added", {"stripe"}}, {"count", 2}, {"stale", false}}), announced.payload);
  // The number sent as seq is stored with the device, which is why a test of an announcement that
  // must not be saved can compare the whole record.
  EXPECT_EQ(1, service().devices().device("phone-b")->announceSeq);

  // Listing, fetching and approving with a credential that holds a window.
  const StoredRequest call = raiseCall("github");
  clock_.advance(1);  // oldest first: the call, then the other
  const StoredRequest other = raiseBare();
  const auto pending = phone.call("GET", "/v1/pending");
  EXPECT_EQ(200, pending.status);
  EXPECT_EQ(2u, pending.payload["pending"].size());
  EXPECT_EQ(call.id, pending.payload["pending"][0]["request_id"]);
  // The sealed call proved which device is asking, so allowances is present even when empty. In
  // the clear, with no device, the member is missing altogether.
  EXPECT_EQ(json::array(), pending.payload["allowances"]);

  const auto fetched = phone.call("GET", "/v1/request/" + call.id);
  ASSERT_EQ(200, fetched.status);
  EXPECT_TRUE(phone.trusts(fetched.payload));
  json offer = SoftPhone::offer(call.id, "github", "ghp_secret");
  // Asks for the approval to stay open for ten minutes. This is what makes the answer carry
  // seconds_left and allowed_until, and what leaves an allowance to list and end below.
  offer["hold_seconds"] = 600;
  const auto approved = phone.call("POST", "/v1/approve", phone.approval(fetched.payload, offer));
  ASSERT_EQ(200, approved.status) << approved.payload.dump();
  EXPECT_EQ("approved", approved.payload["state"]);
  // Exactly 600 and not a second less, because the clock moves only when a test moves it.
  EXPECT_EQ(600, approved.payload["seconds_left"]);
  EXPECT_EQ(clock_.nowSeconds() + 600, approved.payload["allowed_until"]);
  EXPECT_EQ(RequestState::approved, service().request(call.id)->state);

  // Denying the other one, and the open allowance shows in the list.
  const auto denied = phone.call("POST", "/v1/deny", {{"request_id", other.id}});
  EXPECT_EQ(json({{"ok", true}, {"state", "denied"}}), denied.payload);
  const auto listed = phone.call("GET", "/v1/pending");
  // One request was approved and the other denied, so neither waits any more.
  EXPECT_EQ(json::array(), listed.payload["pending"]);
  ASSERT_EQ(1u, listed.payload["allowances"].size());
  // An allowance goes by the id of the request it came from, and that id is also what the phone
  // sends to end it.
  EXPECT_EQ(call.id, listed.payload["allowances"][0]["request_id"]);

  // Ending the allowance.
  EXPECT_EQ(json({{"ok", true}, {"ended", true}}),
            phone.call("POST", "/v1/allowance/end", {{"request_id", call.id}}).payload);
  EXPECT_EQ(0u, service().openAllowances().size());

  // Forgotten, the phone is no longer let in.
  EXPECT_TRUE(service().forgetDevice("phone-b"));
  // The device's record is gone, so the proof of the device fails before the inner route is looked
  // at.
  EXPECT_EQ(RoutesTest::failure("that device is not paired here"), phone.call("GET", "/v1/pending").payload);
}

// The longest pending list the store allows, beside a nudge and open
// allowances, still travels in one sealed answer.
TEST_F(RoutesTest, TheLongestPendingListFitsOneSealedAnswer) {
  const auto phone = paired();
  // The largest value keeps the requests from running out and makes each expiry as long as it can
  // be written, 19 digits, so the answer is tested near its greatest size.
  const std::int64_t longest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < Store::kMaxPending; ++i) {
    StoredRequest request;
    request.id = ServiceParts::store(service()).mint();
    request.operation = "http.request";
    request.issuedAt = clock_.nowSeconds();
    request.expiresAt = longest;
    // The number i gives each request a process of its own, so no two of the 512 come from the
    // same one.
    request.agentProcess = AgentProcess{static_cast<std::int32_t>(i), 1};
    ServiceParts::store(service()).put(request);
  }
  // The list really is full: one more request, from yet another process, is refused. The sentence
  // spells out 512, so a change to Store::kMaxPending has to be made here as well.
  EXPECT_EQ("the phone already has 512 requests waiting \u2014 let one be answered first",
            sentenceOf<ServiceError>([&] {
              raiseBare(AgentProcess{99999, 1});
            }));
  service().nudge("secret");
  // Eight allowances with ids from r and sixteen times a to r and sixteen times h. These ids are
  // as long as real ones, and the second argument is 64 characters, so that the entries take up
  // room in the answer.
  for (int i = 0; i < 8; ++i) {
    ServiceParts::allowances(service()).open("r" + std::string(16, static_cast<char>('a' + i)), std::string(64, 'n'),
                                             "bearer", crypto::bytesOf("v"), "phone-b", "claude", AgentProcess{i, 2},
                                             3600);
  }
  const auto listed = phone->call("GET", "/v1/pending");
  // The message is cut to 200 characters because a full list would flood the test's output.
  ASSERT_EQ(200, listed.status) << listed.payload.dump().substr(0, 200);
  EXPECT_EQ(Store::kMaxPending, listed.payload["pending"].size());
  EXPECT_EQ(longest, listed.payload["pending"][0]["expires_at"]);
  EXPECT_EQ(8u, listed.payload["allowances"].size());
}

TEST_F(RoutesTest, TheSealedRouteRefusesInTheClear) {
  const auto phone = paired();
  const crypto::XWingPrivateKey stranger = crypto::XWingPrivateKey::generate();
  // Seals any text, under any kind, to any key, so the table can hold boxes that the phone's own
  // envelope would not produce.
  const auto sealCall = [&](const std::string& text, const std::string& kind, const crypto::Bytes& to) {
    return kit::CloudSeal::seal(crypto::bytesOf(text), to, kind, "c1").asDictionary();
  };
  const crypto::Bytes mac = phone->macCloudKey();
  // The device and its secret are right here and only the path is missing, so the refusal can be
  // put down to the route and not to the device.
  const auto withoutPath = [&] {
    return sealCall(json({{"device_id", "phone-b"}, {"device_secret", phone->secret()}, {"method", "GET"}}).dump(),
                    "call", mac);
  };
  // Each row goes one step further than the last: the shape and kind of the envelope, opening it,
  // reading an object from it, the device, then the route. A box that opens but holds no JSON
  // object gets the same sentence as one that does not open.
  const struct {
    const char* why;
    json body;
    const char* sentence;
  } kCases[] = {
      {"no envelope", {{"hello", 1}}, "that is not a sealed call"},
      {"an envelope of another kind", sealCall("{}", "reply", mac), "that is not a sealed call"},
      {"sealed to another key", sealCall("{}", "call", stranger.publicKey().raw()), "the box did not open"},
      {"a box that is no JSON object", sealCall("[1]", "call", mac), "the box did not open"},
      {"a wrong device secret", phone->envelope("GET", "/v1/pending", json::object(), std::string(48, 'a')),
       "that device is not paired here"},
      {"no route inside", withoutPath(), "that call has no route in it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto answer = RawClient::request(port_, "POST", "/v1/sealed", c.body);
    EXPECT_EQ(400, answer.status);
    EXPECT_EQ(failure(c.sentence), answer.body);
  }
}

TEST_F(RoutesTest, TheSealedRouteReadsTheDeviceSecretAsJSONSpellsIt) {
  const auto phone = paired();
  const std::string secret = phone->secret();
  // Written this way the secret has the same value but different bytes, so a search of the raw
  // text for the secret would miss it.
  std::string escaped;  // every character of the secret as a \u escape
  for (const char c : secret) {
    static constexpr char kHex[] = "0123456789abcdef";
    escaped += std::string("\\u00") + kHex[(c >> 4) & 0x0F] + kHex[c & 0x0F];
  }
  const std::string wrong = std::string(48, 'a');
  // The call is put together as text because a json object could not express these cases: it holds
  // one value for each key, and dump writes plain letters without escapes.
  const auto call = [](const std::string& members) {
    return R"({"device_id":"phone-b","method":"GET","path":"/v1/pending")" + members + "}";
  };
  // When the member is given twice the last one counts, in both directions: wrong then right is
  // let in, right then wrong is not. A secret inside the body is not looked at, since only the
  // outer object speaks for the device.
  const struct {
    const char* why;
    std::string text;
    int status;
  } kCases[] = {
      {"spelled with escapes", call(R"(,"device_secret":")" + escaped + "\""), 200},
      {"given twice, the right one last",
       call(R"(,"device_secret":")" + wrong + R"(","device_secret":")" + secret + "\""), 200},
      {"given twice, the right one first",
       call(R"(,"device_secret":")" + secret + R"(","device_secret":")" + wrong + "\""), 400},
      {"not a text", call(R"(,"device_secret":5)"), 400},
      {"only inside the body", call(R"(,"body":{"device_secret":")" + secret + "\"}"), 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    const auto answer = RawClient::request(
        port_, "POST", "/v1/sealed",
        kit::CloudSeal::seal(crypto::bytesOf(c.text), phone->macCloudKey(), "call", "c1").asDictionary());
    // This is the outer status. A call that is let in gets 200 with a sealed answer, and the inner
    // route's status is inside that box.
    EXPECT_EQ(c.status, answer.status) << answer.raw;
  }
}

TEST_F(RoutesTest, InnerRefusalsTravelInsideTheBox) {
  const auto phone = paired();
  // The status and payload here are the inner ones. A sealed call cannot carry another, since the
  // sealed route does not exist inside itself. An approval has to name the device whose secret
  // opened the call, so phone-b cannot send one for phone-z. The 129 secrets share one name, so
  // the refusal goes by the length of the list and not by distinct names.
  const struct {
    const char* why;
    const char* method;
    std::string path;
    json body;
    std::int64_t status;
    json payload;
  } kCases[] = {
      {"the sealed route inside itself", "POST", "/v1/sealed", json::object(), 404, failure("no such route")},
      {"an approval naming another device",
       "POST",
       "/v1/approve",
       {{"request_id", "r1"}, {"device_id", "phone-z"}, {"digest", "d"}, {"signature", "s"}},
       400,
       failure("that approval is not from the device that sent it")},
      {"an unknown request", "GET", "/v1/request/r0000000000000000", json::object(), 404, failure("no such request")},
      {"a cloud key that is not one",
       "POST",
       "/v1/cloud-key",
       {{"cloud_public_key", "AAAA"}},
       400,
       failure("that is not an X-Wing public key")},
      {"an empty list of secrets",
       "POST",
       "/v1/secrets",
       {{"secrets", json::array()}},
       200,
       {{"ok", true}, {"added", json::array()}, {"count", 0}, {"stale", false}}},
      {"more secrets than the computer lists",
       "POST",
       "/v1/secrets",
       {{"secrets", json::array_t(129, {{"name", "s"}})}},
       400,
       failure("that is more secrets than this computer will list")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The phone opens the box and hands back what was inside, so a refusal sent in the clear
    // instead would not give these inner statuses in the usual way.
    const auto reply = phone->call(c.method, c.path, c.body);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.payload, reply.payload);
  }
}

TEST_F(RoutesTest, APhoneWithoutACloudKeyHasItsCallCarriedOutButNotAnswered) {
  const auto phone = paired();
  const StoredRequest request = raiseBare();
  // A paired phone has a cloud key, so the key is removed directly in the registry. The phone can
  // still seal calls, as those are sealed to the computer's key and not to its own.
  ServiceParts::devices(service()).edit("phone-b", [](Device& device) { device.cloudKey.reset(); });
  const auto answer = RawClient::request(port_, "POST", "/v1/sealed",
                                         phone->envelope("POST", "/v1/deny", {{"request_id", request.id}}));
  EXPECT_EQ(400, answer.status);
  EXPECT_EQ(failure("this device has registered no cloud key"), answer.body);
  // The 400 is only about the missing answer. The deny was carried out before that was found, so
  // this status does not mean that nothing happened.
  EXPECT_EQ(RequestState::denied, service().request(request.id)->state);
}

TEST_F(RoutesTest, ACloudKeyRouteChangesTheKeyAnswersAreSealedTo) {
  const auto phone = paired();
  const crypto::XWingPrivateKey next = crypto::XWingPrivateKey::generate();
  const auto reply =
      phone->call("POST", "/v1/cloud-key", {{"cloud_public_key", kit::Base64::encode(next.publicKey().raw())}});
  // The phone is never given the private half of next, so being able to read this reply means it
  // was still sealed to the key the phone held when it called.
  EXPECT_EQ(json({{"ok", true}}), reply.payload);
  EXPECT_EQ(next.publicKey().raw(), service().devices().device("phone-b")->cloudKey);
}

TEST_F(RoutesTest, ARecordedSealedCallSentAgainIsRefused) {
  const auto phone = paired();
  const crypto::XWingPrivateKey old = crypto::XWingPrivateKey::generate();
  const crypto::XWingPrivateKey next = crypto::XWingPrivateKey::generate();
  // Someone on the network records the phone registering a key, and sends
  // the call again after the phone has moved to another one.
  const json recorded = registering(*phone, old);
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", recorded).status);
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, next)).status);
  // The box was opened on its first sending, so it is turned away now as a repeat, in the clear
  // and before the key inside it is considered.
  const auto replayed = RawClient::request(port_, "POST", "/v1/sealed", recorded);
  EXPECT_EQ(400, replayed.status);
  EXPECT_EQ(
      failure("that sealed call was opened here before — a phone seals every call afresh, so a repeat is refused"),
      replayed.body);
  // Had the repeat been carried out, the old key would be back and later answers would be sealed
  // to it.
  EXPECT_EQ(next.publicKey().raw(), service().devices().device("phone-b")->cloudKey);
}

TEST_F(RoutesTest, ACloudKeyCallCaughtOnTheWayAndSentLaterPutsNoLeftKeyBack) {
  const auto phone = paired();
  const crypto::XWingPrivateKey first = crypto::XWingPrivateKey::generate();
  const crypto::XWingPrivateKey second = crypto::XWingPrivateKey::generate();
  // The phone's first try never arrives (someone keeps it); it seals the
  // call again, then moves on to another key.
  const json caught = registering(*phone, first);
  // The same key in a new box. This one is opened and registers first, and the next line makes
  // first a key the phone has left, while caught has still not been opened.
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, first)).status);
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, second)).status);
  const auto late = RawClient::request(port_, "POST", "/v1/sealed", caught);
  // The repeat rule does not apply to a box never opened before, so the outer status is 200. What
  // stops it is the record of replaced keys, and that refusal is inside the box.
  ASSERT_EQ(200, late.status) << late.raw;
  // Answers go to the key held now, so second opens this one even though the call tried to
  // register first.
  const crypto::SecureBytes opened = kit::CloudSeal::open(kit::CloudEnvelope::fromObject(late.body), second);
  const json reply = json::parse(opened.view().begin(), opened.view().end());
  EXPECT_EQ(400, reply["status"]);
  EXPECT_EQ(failure("that cloud key was replaced here before \u2014 a phone never goes back to a key it left"),
            reply["payload"]);
  EXPECT_EQ(second.publicKey().raw(), service().devices().device("phone-b")->cloudKey);
  // The key the phone holds now is its own to register again.
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, second)).status);
  EXPECT_EQ(second.publicKey().raw(), service().devices().device("phone-b")->cloudKey);
}

// A key planted with a call the phone gave up on takes the phone's place;
// the phone's own key is then one it left, refused like any other, and the
// phone gets its answers back only by registering a new key. Each change
// is a line naming the key's fingerprint, so the planted one shows.
TEST_F(RoutesTest, AfterAPlantedCloudKeyThePhoneRegistersANewOneAndEachChangeIsJournaled) {
  const auto phone = paired();
  const crypto::XWingPrivateKey own = crypto::XWingPrivateKey::generate();
  const crypto::XWingPrivateKey planted = crypto::XWingPrivateKey::generate();
  const crypto::XWingPrivateKey fresh = crypto::XWingPrivateKey::generate();
  const json caught = registering(*phone, planted);  // a key the phone made and gave up on
  // The key that pairing left, read before the first change because it is the starting point of
  // the journal's chain below. From here on the name hides the paired method.
  const std::optional<crypto::Bytes> paired = service().devices().device("phone-b")->cloudKey;
  ASSERT_TRUE(paired);
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, own)).status);
  // This box was never opened and its key never held, so neither rule stops it and planted takes
  // the place of own.
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", caught).status);
  EXPECT_EQ(planted.publicKey().raw(), service().devices().device("phone-b")->cloudKey);

  const auto back = RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, own));
  ASSERT_EQ(200, back.status) << back.raw;
  // The phone's own key no longer opens its answers. The test can read this one only because it
  // also holds the private half of planted.
  const crypto::SecureBytes opened = kit::CloudSeal::open(kit::CloudEnvelope::fromObject(back.body), planted);
  EXPECT_EQ(failure("that cloud key was replaced here before \u2014 a phone never goes back to a key it left"),
            json::parse(opened.view().begin(), opened.view().end())["payload"]);
  // A key that was never held before is accepted even though planted is the current one, because
  // the call is proved by the device secret and not by the cloud key.
  EXPECT_EQ(200, RawClient::request(port_, "POST", "/v1/sealed", registering(*phone, fresh)).status);
  EXPECT_EQ(fresh.publicKey().raw(), service().devices().device("phone-b")->cloudKey);

  const auto changes = journaled("cloud-key");
  // Four registrations were sent after caught was made and one kept box with them, yet only own,
  // planted and fresh changed anything. The refused return to own writes no line of this kind.
  ASSERT_EQ(3u, changes.size());
  // Listed in the order the keys were held, so change i leads from entry i to entry i + 1. The
  // second change, for example, goes from own to planted.
  const std::string fingerprints[] = {kit::Fingerprint::of(*paired), kit::Fingerprint::of(own.publicKey().raw()),
                                      kit::Fingerprint::of(planted.publicKey().raw()),
                                      kit::Fingerprint::of(fresh.publicKey().raw())};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("phone-b", changes[i].at("device"));
    EXPECT_EQ(fingerprints[i], changes[i].at("before"));
    EXPECT_EQ(fingerprints[i + 1], changes[i].at("fingerprint"));
  }
}

TEST_F(RoutesTest, NudgeSeenClearsOnlyTheHeldNudge) {
  const auto phone = paired();
  const Nudge nudge = service().nudge("secret");
  EXPECT_EQ(nudge.asDictionary(), phone->call("GET", "/v1/pending").payload["nudge"]);
  // An id that is not the held one is answered with the same ok, so the answer does not tell
  // whether a nudge was cleared. The state has to be checked on the service.
  EXPECT_EQ(json({{"ok", true}}), phone->call("POST", "/v1/nudge/seen", {{"id", "n-other"}}).payload);
  EXPECT_TRUE(service().nudges().current().has_value());
  EXPECT_EQ(json({{"ok", true}}), phone->call("POST", "/v1/nudge/seen", {{"id", nudge.id}}).payload);
  EXPECT_FALSE(service().nudges().current().has_value());
  // With no nudge held the member is left out, not sent as null.
  EXPECT_FALSE(phone->call("GET", "/v1/pending").payload.contains("nudge"));
}

TEST_F(RoutesTest, PairingRefusalsAreAnsweredWithTheirSentences) {
  SimPhone phone(port_, "phone-b");
  const auto link = SimPhone::parse(service().openPairing("127.0.0.1").url);
  // The bodies are built from a full set of keys with one thing spoiled at a time, so each refusal
  // has a single cause. All of them go to the same pairing window.
  json body = phone.keys();
  body.erase("public_key");
  body["token"] = link.token();
  body["device_id"] = "phone-b";
  EXPECT_EQ(failure("that offer has no public key"), RawClient::request(port_, "POST", "/v1/pair", body).body);

  // An ML-DSA-65 key that is not base64 counts as absent, and is refused
  // as none; so is a name that is not text, rather than shown as "phone".
  body = phone.keys();
  body["public_key_pq"] = "not base64!";
  body["token"] = link.token();
  body["device_id"] = "phone-b";
  EXPECT_EQ(failure("that phone offered no post-quantum key \u2014 every approval here is signed with both keys"),
            RawClient::request(port_, "POST", "/v1/pair", body).body);
  body = phone.keys();
  body["token"] = link.token();
  body["device_id"] = "phone-b";
  for (const json& name : {json(7), json::array({"Ada"}), json::object(), json(true)}) {
    body["name"] = name;
    const auto refused = RawClient::request(port_, "POST", "/v1/pair", body);
    EXPECT_EQ(400, refused.status) << name;
    // Only the beginning is compared, since the rest of the sentence depends on what was sent
    // instead of text.
    EXPECT_TRUE(refused.body.value("error", "").starts_with("name is text, and this one is")) << refused.body;
  }
  // A key given twice is refused, whichever of the two a reader would keep.
  std::string twice = body.dump();
  // A json object keeps one value for each key, so the repeat is written into the text itself: one
  // name after the opening brace and another before the closing one. A reader that keeps the first
  // and one that keeps the last would then disagree.
  twice.insert(1, "\"name\":\"Ada's phone\",");
  twice.insert(twice.size() - 1, ",\"name\":\"Bob's phone\"");
  // Sent as raw bytes so that nothing parses and rewrites the body on the way. The length is taken
  // after both insertions, or the listener would read too little of it.
  const auto doubled = RawClient::exchange(
      port_, "POST /v1/pair HTTP/1.1\r\ncontent-length: " + std::to_string(twice.size()) + "\r\n\r\n" + twice);
  EXPECT_EQ(failure("that body names a key twice"), doubled.body);
  // None of the refusals so far used up the window, so a proper offer can still be made in it.
  EXPECT_EQ("open", service().pairing().session()->state);
  // A name left out, or null, is the default one.
  body["name"] = nullptr;
  const auto offered = RawClient::request(port_, "POST", "/v1/pair", body);
  EXPECT_EQ(200, offered.status);
  EXPECT_TRUE(offered.body.contains("fingerprint_pq"));
  EXPECT_EQ("phone", service().pairing().session()->name);

  body["token"] = std::string(32, '0');
  // A wrong token leaves the waiting session alone: its code can still be read on the next line
  // and tried after that.
  EXPECT_EQ(failure("that token is not the one on the screen"),
            RawClient::request(port_, "POST", "/v1/pair", body).body);
  const std::string code = service().pairing().session()->code;
  // Picks a code sure to be wrong: 01 when the real one is 00, and 00 in every other case.
  EXPECT_EQ(failure("that is not the code on the terminal"), phone.confirm(link, code == "00" ? "01" : "00"));
  // One wrong code ends the pairing, so even the right one comes too late.
  EXPECT_EQ(failure("no pairing is waiting to be confirmed"), phone.confirm(link, code));
  EXPECT_EQ(Pairing::Ending::wrongCode, service().pairing().ending());
}

// FailingRandom is the system's random source until it is told to fail,
// then throws what no route expects: a library's words naming a file.
class FailingRandom final : public crypto::RandomSource {
 public:
  // When failing, it throws before anything is written to out.
  void fill(std::span<std::uint8_t> out) override {
    if (failing) {
      throw std::runtime_error("could not read /home/ann/.entropy: Permission denied");
    }
    crypto::Random::system().fill(out);
  }
  // Stays false while the service, the phone's keys and the pairing window are made, and is
  // switched on just before the call under test.
  bool failing = false;
};

TEST(RoutesFaultTest, AFailureThatIsNotTheSystemsOwnIsAnsweredWithoutItsText) {
  TempHome temp;
  FakeClock clock;
  FailingRandom random;
  Config config = Config::defaults();
  Service service(temp.home(), config, clock, random);
  OpenedCalls opened;
  Routes routes(service, opened);
  // No listener runs in this test and the phone connects to nothing, so its port can be 0. It is
  // here for its keys and for reading the link.
  SimPhone phone(0, "phone-b");
  const auto link = SimPhone::parse(service.openPairing("127.0.0.1").url);
  json body = phone.keys();
  body["token"] = link.token();
  body["device_id"] = "phone-b";

  random.failing = true;
  // handle is called directly and has to turn the exception into an answer itself; one that got
  // out would end the test here.
  const RouteResult answered = routes.handle("POST", "/v1/pair", body);
  EXPECT_EQ(500, answered.status);
  EXPECT_EQ(json({{"ok", false}, {"error", "the service failed to answer that"}}), answered.payload);
  const auto journal = service.journal().tail(10);
  ASSERT_FALSE(journal.empty());
  // The words kept from the phone are in the journal, with the front they came through, so the
  // cause can still be found on the computer.
  EXPECT_NE(std::string::npos,
            journal.back().find(" unanswered front=lan why=could not read /home/ann/.entropy: Permission denied"))
      << journal.back();

  // The system's own refusals still reach the phone word for word.
  random.failing = false;
  // With the random source working again the same offer is spoiled by its token alone, so this
  // refusal is one the service chose to give and not a failure.
  body["token"] = std::string(32, '0');
  EXPECT_EQ(json({{"ok", false}, {"error", "that token is not the one on the screen"}}),
            routes.handle("POST", "/v1/pair", body).payload);
}

TEST_F(RoutesTest, AnAnswerSaysWhetherTheCallProvedAPairedPhone) {
  const auto phone = paired();
  // Made once, because the first two rows send this same box and differ only in which comes first.
  const json box = phone->envelope("GET", "/v1/pending", json::object());
  SimPhone fresh(port_, "phone-c");
  json recovery = fresh.keys();
  // The code was given to phone-b, while the keys beside it belong to a new phone. The last row
  // names no device, yet the code leads to phone-b's record, and that is the device the result
  // reports.
  recovery["code"] = pairedAnswer_["recovery_codes"][0];
  const struct {
    const char* why;
    std::string method;
    std::string path;
    json body;
    bool phone;
    std::string device;  // the phone it proved, which the listener keeps its addresses by
  } kCases[] = {
      {"a paired phone's sealed call, opened the first time", "POST", "/v1/sealed", box, true, phone->deviceID()},
      {"the same box sent again", "POST", "/v1/sealed", box, false, ""},
      {"a health check", "GET", "/v1/health", json::object(), false, ""},
      {"a wrong recovery code", "POST", "/v1/recover", {{"code", "abcde-fghjk"}}, false, ""},
      {"a true recovery code naming no record", "POST", "/v1/recover", recovery, true, phone->deviceID()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Called without the listener because phone and device are part of the result and not of the
    // answer's body. The last argument is the address the call is said to come from.
    const RouteResult result = routes_->handle(c.method, c.path, c.body, "192.168.1.9");
    EXPECT_EQ(c.phone, result.phone);
    EXPECT_EQ(c.device, result.device);
  }
}

TEST_F(RoutesTest, EveryRefusedRecoveryIsJournaledWithWhereItCameFrom) {
  const auto phone = paired();
  SimPhone fresh(port_, "phone-b");
  // Each row gets as far as the step it fails at: something missing, a key that cannot be read, no
  // key for the answer, then the code itself. A dash stands for the device when the body names
  // none.
  const struct {
    const char* why;
    // A function and not a finished answer, so each request is sent in the loop right before the
    // journal is read. Sent while the table is being built, all five would come ahead of the first
    // check.
    std::function<RawClient::Answer()> send;
    Line line;
  } kCases[] = {
      {"no code",
       [&] {
         return RawClient::request(port_, "POST", "/v1/recover", json{{"name", "x"}});
       },
       {{"device", "-"}, {"from", "127.0.0.1"}, {"why", "incomplete"}}},
      {"a key that is not one",
       [&] {
         return RawClient::request(port_, "POST", "/v1/recover",
                                   json{{"code", "abcde-fghjk"}, {"device_id", "phone-b"}, {"public_key", "AAAA"}});
       },
       {{"device", "phone-b"}, {"from", "127.0.0.1"}, {"why", "bad-key"}}},
      {"no key to seal the answer to",
       [&] { return fresh.recover("abcde-fghjk", std::nullopt, false); },
       {{"device", "-"}, {"from", "127.0.0.1"}, {"why", "no-key"}}},
      {"a wrong code naming the record",
       [&] { return fresh.recover("abcde-fghjk", std::string("phone-b")); },
       {{"device", "phone-b"}, {"from", "127.0.0.1"}, {"why", "wrong-code"}}},
      {"a wrong code naming a record this computer does not have",
       [&] { return fresh.recover("abcde-fghjk", std::string("phone-q")); },
       {{"device", "phone-q"}, {"from", "127.0.0.1"}, {"why", "no-phone"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(400, c.send().status);
    // The journal keeps growing through the loop, so only its last line belongs to this row.
    const auto lines = journaled("recovery-refused");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.line, lines.back());
  }
  // Five refusals and five lines, so none of them was written twice or merged with another.
  EXPECT_EQ(5u, journaled("recovery-refused").size());
}

TEST_F(RoutesTest, AFailedPairingIsJournaledWithWhereItCameFrom) {
  // With phone-b paired, a limit of 2 leaves one place, so the offer from phone-c gets as far as
  // its confirm instead of being turned away for lack of room. The setting needs a restart, in the
  // same order as in clearRoad.
  config_.maxPhones = 2;
  server_.reset();
  restart();
  serve();
  paired("phone-b");
  const struct {
    const char* why;
    std::function<int()> send;
    Line line;
  } kCases[] = {
      {"an offer under a paired id",
       [&] {
         // Another phone with keys of its own but the id of the paired one. It is refused at the
         // offer, before any code is asked for.
         SimPhone twin(port_, "phone-b");
         return twin.offer(SimPhone::parse(service().openPairing(service().pairingHost()).url)).status;
       },
       {{"device", "phone-b"}, {"from", "127.0.0.1"}, {"why", "paired-id"}}},
      {"a wrong number at confirm",
       [&] {
         SimPhone other(port_, "phone-c");
         const auto link = SimPhone::parse(service().openPairing(service().pairingHost()).url);
         EXPECT_EQ(200, other.offer(link).status);
         const std::string wrong = service().pairing().session()->code == "00" ? "01" : "00";
         // Sent as a raw request because the table needs the status, while the phone's confirm
         // hands back the body.
         return RawClient::request(port_, "POST", "/v1/pair/confirm", {{"token", link.token()}, {"code", wrong}})
             .status;
       },
       {{"device", "phone-c"}, {"from", "127.0.0.1"}, {"why", "wrong-code"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(400, c.send());
    // The refusal log writes the first of a kind at once.
    const auto lines = journaled("pair-refused");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.line, lines.back());
  }
  EXPECT_EQ(2u, journaled("pair-refused").size());
}

// A stranger's text in the device id's place is no id: written as it came,
// its words would read to the app as fields of the line.
TEST_F(RoutesTest, ARefusedRecoveryNamesNoStrangersTextAsADevice) {
  paired();
  SimPhone fresh(port_, "phone-b");
  EXPECT_EQ(400, fresh.recover("abcde-fghjk", std::string("x count=9 from=10.9.9.9")).status);
  ASSERT_EQ(1u, journaled("recovery-refused").size());
  // The reason is the same as for phone-q in the test before, a well-formed id without a record;
  // only the device word is replaced. The equality check also shows that no count was added and
  // that from is the real address.
  EXPECT_EQ((Line{{"device", "not-an-id"}, {"from", "127.0.0.1"}, {"why", "no-phone"}}),
            journaled("recovery-refused").back());
}

TEST_F(RoutesTest, RecoveryOverTheRoad) {
  const auto old = paired();
  const std::string code = pairedAnswer_["recovery_codes"][4];
  SimPhone fresh(port_, "phone-b");
  // The last argument keeps the phone from offering a cloud key. Without one the answer could not
  // be sealed, so this is refused even though the code is right, and the code stays usable below.
  EXPECT_EQ(failure("that phone offered no key to seal the answer to"), fresh.recover(code, std::nullopt, false).body);
  EXPECT_EQ(failure("that code will not open this computer"),
            fresh.recover("abcde-fghjk", std::string("phone-b")).body);
  // Two refusals but one failure: the wrong code that named phone-b is counted against it, while
  // the offer without a key is not.
  EXPECT_EQ(1, service().pairing().recoveryFailures(*service().devices().device("phone-b")));

  const auto answer = fresh.recover(code, std::nullopt);
  ASSERT_EQ(200, answer.status) << answer.raw;
  const json recovered = fresh.take(answer.body, nullptr);
  // Pairing gave ten codes and this used one, so nine are left.
  EXPECT_EQ(9, recovered["recovery_left"]);
  ASSERT_EQ(1u, journaled("recovered").size());
  EXPECT_EQ((Line{{"device", "phone-b"}, {"left", "9"}}), journaled("recovered")[0]);
  // A recovery that succeeds sets the count back to 0, so the earlier wrong guess no longer weighs
  // on the device.
  EXPECT_EQ(0, service().devices().device("phone-b")->recoveryFailures);

  // The new phone is let in; the old one's secret no longer works.
  ASSERT_TRUE(fresh.readCard());
  // The new phone uses the same device id with a secret of its own. There is one record, so
  // replacing the secret is also what shuts the old phone out on the next line.
  EXPECT_EQ(200, fresh.call("GET", "/v1/pending").status);
  EXPECT_EQ(failure("that device is not paired here"), old->call("GET", "/v1/pending").payload);
  // The code was used up above, and a used code gets the same sentence as one that was never
  // valid.
  EXPECT_EQ(failure("that code will not open this computer"), fresh.recover(code, std::nullopt).body);
}

TEST_F(RoutesTest, APairingThatCannotBeSavedTakesNoSlotAndNamesNoPath) {
  SimPhone phone(port_, "phone-b");
  const auto link = SimPhone::parse(service().openPairing(service().pairingHost()).url);
  EXPECT_EQ(200, phone.offer(link).status);
  // Blocked only after the offer, so that the failure falls on confirm, the step that has to save
  // the new device.
  blockWrites();
  const json answer = phone.confirm(link, service().pairing().session()->code);
  EXPECT_EQ(failure(notSaved().c_str()), answer);
  namesNoPath(answer.dump());
  // The device must not stay in memory when its record could not be written, or it would be let in
  // now and forgotten after a restart.
  EXPECT_TRUE(service().devices().isEmpty());
  EXPECT_TRUE(journaled("paired").empty());
  // The person at the computer is told the same sentence as the phone.
  EXPECT_EQ(Pairing::Ending::failed, service().pairing().ending());
  EXPECT_EQ(notSaved(), service().pairing().failure());

  // The same phone id pairs in a new window once writing works, so the failed try left nothing
  // behind that counts as paired. The single device below confirms it.
  blockWrites(false);
  paired();
  EXPECT_EQ(1u, service().devices().count());
}

TEST_F(RoutesTest, ChangesThatCannotBeSavedLeaveThePhoneAsItWasAndNameNoPath) {
  const auto old = paired();
  const std::string code = pairedAnswer_["recovery_codes"][0];
  // A copy of the whole record, taken before the failures, so the comparison at the end covers its
  // keys, its secret, its counters and what is left of its codes.
  const Device before = *service().devices().device("phone-b");
  const auto secretsBefore = service().secrets().all();
  // Blocked after pairing, which has to save a record itself.
  blockWrites();

  const crypto::XWingPrivateKey next = crypto::XWingPrivateKey::generate();
  auto reply = old->call("POST", "/v1/cloud-key", {{"cloud_public_key", kit::Base64::encode(next.publicKey().raw())}});
  EXPECT_EQ(failure(notSaved().c_str()), reply.payload);
  namesNoPath(reply.payload.dump());

  reply = old->call("POST", "/v1/secrets", {{"secrets", json::array({{{"name", "gitlab"}}})}, {"seq", 5}});
  // This sentence is fixed, while the registry's also gives the system's reason in brackets.
  EXPECT_EQ(failure(SecretNames::kNotSaved), reply.payload);
  namesNoPath(reply.payload.dump());
  // The list in memory is unchanged as well, so gitlab is not known now only to be lost at the
  // next start.
  EXPECT_EQ(secretsBefore, service().secrets().all());

  SimPhone fresh(port_, "phone-b");
  // The code is right and the phone offers its keys, so the only thing that stops this recovery is
  // the write.
  const auto answer = fresh.recover(code, std::nullopt);
  EXPECT_EQ(400, answer.status);
  EXPECT_EQ(failure(notSaved().c_str()), answer.body);
  namesNoPath(answer.raw);
  EXPECT_TRUE(journaled("recovered").empty());

  // The old phone's keys, secret and code still work, and the journal
  // holds the reasons the phone was not told.
  EXPECT_EQ(before, *service().devices().device("phone-b"));
  EXPECT_EQ(200, old->call("GET", "/v1/pending").status);
  // Three changes were refused and three lines written. The two kinds are added up because two
  // different files are involved.
  EXPECT_EQ(3u, journaled("devices-unwritable").size() + journaled("secrets-unwritable").size());
  blockWrites(false);
  // The failed recovery did not use up the code, so the same one works as soon as the registry can
  // be written.
  EXPECT_EQ(200, fresh.recover(code, std::nullopt).status);
}

}  // namespace
}  // namespace vellacort::service
