#include "service/road/CloudCall.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/Cloud.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

std::optional<CloudCall::Opened> readText(const std::string& text) { return CloudCall::read(crypto::bytesOf(text)); }

TEST(CloudCallTest, ARecordIsBoundOnlyToTheEnvelopeItsNameAndKindCarry) {
  struct Case {
    const char* recordName;
    const char* recordKind;
    const char* envelopeID;
    bool bound;
  };
  const std::vector<Case> cases = {
      {"call-c1", "call", "c1", true},   {"call-c2", "call", "c1", false},  // the name carries another id
      {"call-c1", "reply", "c1", false}, {"reply-c1", "call", "c1", false},
      {"call-c1", "Call", "c1", false},  {"call-", "call", "", true},  // the road refuses an empty id before it asks
  };
  for (const Case& c : cases) {
    kit::CloudRecord record(c.recordName, "pair", "mac", c.recordKind, "{}", 1.0, 2.0);
    kit::CloudEnvelope envelope("call", c.envelopeID, "", "");
    EXPECT_EQ(c.bound, CloudCall::bound(record, envelope)) << c.recordName << " " << c.recordKind;
  }
}

TEST(CloudCallTest, AnOpenedCallIsReadOnlyAsAJsonObjectWithTheSecretKeptOutOfIt) {
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"a\":", "null"}) {
    EXPECT_FALSE(readText(text)) << text;
  }
  const auto call = readText(
      R"({"device_id":"p1","device_secret":"s3cret","method":"POST","path":"/v1/deny","body":{"request_id":"r1"}})");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->fields.contains("device_secret"));
  ASSERT_TRUE(call->secret);
  EXPECT_EQ("s3cret", std::string(reinterpret_cast<const char*>(call->secret->data()), call->secret->size()));
  EXPECT_EQ("p1", call->deviceID());
  EXPECT_EQ("POST", call->method());
  EXPECT_EQ("/v1/deny", call->path());
  EXPECT_EQ((json{{"request_id", "r1"}}), call->body());
}

TEST(CloudCallTest, FieldsOfTheWrongTypeReadAsMissingAndABodyThatIsNoObjectAsEmpty) {
  const auto call = readText(R"({"device_id":7,"device_secret":["x"],"method":null,"path":1,"body":[1]})");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->deviceID());
  EXPECT_FALSE(call->secret);
  EXPECT_FALSE(call->method());
  EXPECT_FALSE(call->path());
  EXPECT_EQ(json::object(), call->body());
  EXPECT_EQ(json::object(), readText(R"({"body":"text"})")->body());
  EXPECT_EQ(json::object(), readText("{}")->body());
}

TEST(CloudCallTest, OnlyAUsableXWingKeyInBase64IsTakenAsTheReplyKey) {
  const auto key = crypto::XWingPrivateKey::generate().publicKey().raw();
  const std::string usable = kit::Base64::encode(key);
  struct Case {
    json replyTo;
    bool taken;
  };
  const std::vector<Case> cases = {
      {usable, true},
      {"not base64 at all!", false},
      {kit::Base64::encode(crypto::Bytes{1, 2, 3}), false},  // base64, but no key
      {json::array({usable}), false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    const auto call = CloudCall::read(crypto::bytesOf(json{{"reply_to", c.replyTo}}.dump()));
    ASSERT_TRUE(call);
    EXPECT_EQ(c.taken, call->replyKey().has_value()) << c.replyTo.dump().substr(0, 40);
  }
  EXPECT_EQ(key, readText(json{{"reply_to", usable}}.dump())->replyKey());
  EXPECT_FALSE(readText("{}")->replyKey());
}

TEST(CloudCallTest, TheReplyCarriesTheRoutesStatusAndPayloadAndItsRecordAnswersTheCall) {
  EXPECT_EQ(R"({"payload":{"error":"no such request","ok":false},"status":404})",
            CloudCall::replyText(RouteResult::failure(404, "no such request")));

  const kit::CloudRecord call("call-c1", "ab12-cd34-ef56-7890", "mac", "call", "{}", 5.0, 121000.0);
  const kit::CloudRecord reply = CloudCall::reply(call, "c1", "{\"box\":\"b\"}", 1000.0);
  const kit::CloudRecord expected("reply-c1", "ab12-cd34-ef56-7890", "phone", "reply", "{\"box\":\"b\"}", 1000.0,
                                  121000.0);
  EXPECT_EQ(expected, reply);
}

// A reply is wanted as long as the phone waits, which its call's expiry
// says; it never lives past the cloud's retention. A call already past its
// expiry by this computer's clock came from a phone whose clock is behind:
// the reply lives as long from its making as the call had from its putting,
// never expiring as it is made (a sweep in the same pass deleted it before
// its phone could collect it). A claim expires as the reply does.
TEST(CloudCallTest, AReplyExpiresWithItsCallWithinTheRetentionWhateverThePhonesClock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double hour = 3600000.0;
  struct Case {
    const char* what;
    double callAt;
    double callExpires;
    double replyExpires;
  };
  const Case cases[] = {
      {"the same clock", 5.0, 121000.0, 121000.0},
      {"past the retention", 5.0, 1000.0 + 2 * kit::Cloud::retentionMs, 1000.0 + kit::Cloud::retentionMs},
      {"no expiry to read", 5.0, nan, 1000.0 + kit::Cloud::retentionMs},
      {"a phone an hour behind", -hour, -hour + 120000.0, 121000.0},
      {"a phone a year behind", -8760 * hour, -8760 * hour + 120000.0, 121000.0},
      {"behind, with a lifetime past the retention", -10 * hour, -hour, 1000.0 + kit::Cloud::retentionMs},
      {"expired before it was put", 5.0, 0.0, 1000.0},
      {"no time to read", nan, 500.0, 1000.0},
      {"a lifetime without end", -inf, 500.0, 1000.0 + kit::Cloud::retentionMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kit::CloudRecord call("call-c1", "pair", "mac", "call", "{}", c.callAt, c.callExpires);
    EXPECT_EQ(c.replyExpires, CloudCall::reply(call, "c1", "{}", 1000.0).expires);
    EXPECT_EQ(c.replyExpires, CloudCall::claim(call, "c1", 1000.0).expires);
  }
}

}  // namespace
}  // namespace vellacort::service
