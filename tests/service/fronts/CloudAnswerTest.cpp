#include "service/fronts/CloudAnswer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/Cloud.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "support/ServiceFixture.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {
namespace {

using nlohmann::json;

// A phone away from home: it leaves sealed call records in a cloud the
// service's store shares, and reads the replies left for it.
class CloudAnswerTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    pairAway(phoneKey_);
    answers_ = std::make_unique<CloudAnswer>(service(), opened_);
  }

  crypto::Bytes macKey() { return SoftPhone::macCloudKey(service()); }

  static json call(const std::string& method, const std::string& path, const json& body = json::object(),
                   const std::string& secret = kAwaySecret) {
    return awayCall(method, path, body, secret);
  }

  // leave seals `plaintext` as call `id` into a record named `name` and puts it.
  kit::CloudRecord leave(const std::string& id, const std::string& plaintext, const std::string& name = "") {
    const auto envelope = kit::CloudSeal::seal(crypto::bytesOf(plaintext), macKey(), "call", id);
    kit::CloudRecord record(name.empty() ? "call-" + id : name, "pair-1", kit::Cloud::Side::mac, kit::Cloud::Kind::call,
                            envelope.json(), 1.0);
    phoneStore_.put(record);
    return record;
  }

  // answer answers `record` as the road does, with claim_ taking the call up.
  std::optional<kit::CloudRecord> answer(const kit::CloudRecord& record) {
    return answers_->answer(record, [this](const std::string& callID) {
      claimed_.push_back(callID);
      return claim_(callID);
    });
  }

  // answerAll answers every call record the computer's store reports, as a drain
  // does, and puts each reply; it gives how many replies were put.
  int answerAll() {
    int put = 0;
    for (const auto& record : macStore_.changes().changed) {
      if (record.kind != "call") {
        continue;
      }
      if (auto reply = answer(record)) {
        macStore_.put(*reply);
        ++put;
      }
    }
    return put;
  }

  // reply is what the phone reads from the reply to call `id`, or null.
  json reply(const std::string& id, const crypto::XWingPrivateKey& key) {
    const auto record = phoneStore_.record("reply-" + id);
    if (!record) {
      return nullptr;
    }
    const auto opened = kit::CloudSeal::open(kit::CloudEnvelope::fromJson(record->body), key);
    return json::parse(text(opened.view()));
  }

  crypto::XWingPrivateKey phoneKey_ = crypto::XWingPrivateKey::generate();
  std::shared_ptr<kit::MemoryCloud> cloud_ = kit::MemoryCloud::make();
  kit::MemoryCloudStore macStore_{cloud_};
  kit::MemoryCloudStore phoneStore_{cloud_};
  OpenedCalls opened_;
  std::unique_ptr<CloudAnswer> answers_;
  CloudAnswer::Claim claim_ = [](const std::string&) { return CloudAnswer::Taken::claimed; };
  std::vector<std::string> claimed_;  // the ids of the calls claimed, in order
};

TEST_F(CloudAnswerTest, ACallIsDispatchedAsTheCloudRoadAndItsAnswerSealedToThePhone) {
  const StoredRequest raised = raiseBare();
  kit::CloudRecord left = leave("c1", call("GET", "/v1/pending").dump());
  left.at = static_cast<double>(clock_.nowMillis());
  left.expires = left.at + 120000.0;
  phoneStore_.put(left);
  clock_.advance(3.0);
  ASSERT_EQ(1, answerAll());

  const auto record = phoneStore_.record("reply-c1");
  ASSERT_TRUE(record);
  EXPECT_EQ("pair-1", record->pair);
  EXPECT_EQ("phone", record->to);
  EXPECT_EQ("reply", record->kind);
  EXPECT_EQ(static_cast<double>(clock_.nowMillis()), record->at);
  EXPECT_EQ(left.expires, record->expires);  // no phone waits for it past its call
  const json answer = reply("c1", phoneKey_);
  EXPECT_EQ(200, answer.at("status"));
  EXPECT_EQ(raised.id, answer.at("payload").at("pending").at(0).at("request_id")) << answer.dump();
  EXPECT_EQ((std::vector<Line>{{{"call", "GET /v1/pending"}, {"device", "phone-away"}, {"status", "200"}}}),
            journaled("cloud"));
}

TEST_F(CloudAnswerTest, ACallMetAgainGetsTheSameReplyAndIsNotCarriedOutTwice) {
  const StoredRequest raised = raiseBare();
  const auto record = leave("c1", call("POST", "/v1/deny", {{"request_id", raised.id}}).dump());
  const auto first = answer(record);
  const auto again = answer(record);
  ASSERT_TRUE(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->body, again->body);  // a second denial would have been refused
  EXPECT_EQ(first->name, again->name);
  EXPECT_EQ(1u, journaled("cloud").size());
  EXPECT_TRUE(journaled("cloud-refused").empty());
  macStore_.put(*again);
  const json answer = reply("c1", phoneKey_);
  EXPECT_EQ(200, answer.at("status"));
  EXPECT_EQ("denied", answer.at("payload").at("state"));
}

// A call is taken up just before it is carried out. A claim that fails
// goes up with nothing carried out or remembered, so the call is met again;
// a call whose record is gone when it is claimed was withdrawn by its phone
// and is refused; once claimed it is carried out, and met again it gets its
// reply without a second claim.
TEST_F(CloudAnswerTest, ACallIsClaimedJustBeforeItIsCarriedOutAndOneWithdrawnIsRefused) {
  const StoredRequest raised = raiseBare();
  const auto denial = leave("c1", call("POST", "/v1/deny", {{"request_id", raised.id}}).dump());
  claim_ = [](const std::string&) -> CloudAnswer::Taken { throw std::runtime_error("the folder failed"); };
  EXPECT_THROW(answer(denial), std::runtime_error);
  claim_ = [](const std::string&) { return CloudAnswer::Taken::withdrawn; };
  EXPECT_FALSE(answer(denial));
  EXPECT_TRUE(journaled("cloud").empty());
  EXPECT_EQ((std::vector<Line>{{{"envelope", "c1"}, {"why", "withdrawn"}}}), journaled("cloud-refused"));
  EXPECT_EQ(RequestState::pending, service().request(raised.id)->state);

  claim_ = [](const std::string&) { return CloudAnswer::Taken::claimed; };
  const auto first = answer(denial);
  ASSERT_TRUE(first);
  EXPECT_EQ((std::vector<std::string>{"c1", "c1", "c1"}), claimed_);
  EXPECT_EQ((std::vector<Line>{{{"call", "POST /v1/deny"}, {"device", "phone-away"}, {"status", "200"}}}),
            journaled("cloud"));
  const auto again = answer(denial);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->body, again->body);
  EXPECT_EQ(3u, claimed_.size());
}

TEST_F(CloudAnswerTest, PastTheCacheARepeatedCallIsRefusedAndNotCarriedOutAgain) {
  const auto record = leave("c0", call("GET", "/v1/health").dump());
  ASSERT_TRUE(answer(record));
  for (int i = 1; i <= 256; ++i) {
    ASSERT_TRUE(answer(leave("c" + std::to_string(i), call("GET", "/v1/health").dump())));
  }
  EXPECT_EQ(257u, journaled("cloud").size());
  EXPECT_FALSE(answer(record));
  EXPECT_EQ(257u, journaled("cloud").size());
  EXPECT_EQ((std::vector<Line>{{{"envelope", "c0"}, {"why", "repeated"}}}), journaled("cloud-refused"));
}

// Anyone who may write to the folder can leave such records: the first of
// each reason in a minute is a line saying why, the rest are counted into
// one line when the minute is over.
TEST_F(CloudAnswerTest, RefusedCallsGetNoReplyAndTheJournalSaysWhyCountingRepeats) {
  const auto stranger = crypto::XWingPrivateKey::generate();
  const std::string longID(100, 'x');
  struct Case {
    const char* why;
    kit::CloudRecord record;
    Line refused;
    bool first;  // the first of its reason, which has a line at once
  };
  const auto sealedTo = [&](const crypto::Bytes& key, const std::string& id, const std::string& plaintext) {
    const auto envelope = kit::CloudSeal::seal(crypto::bytesOf(plaintext), key, "call", id);
    return kit::CloudRecord("call-" + id, "pair-1", kit::Cloud::Side::mac, kit::Cloud::Kind::call, envelope.json(),
                            1.0);
  };
  const std::vector<Case> cases = {
      {"another id in the name",
       leave("c1", call("GET", "/v1/health").dump(), "call-c2"),
       {{"record", "call-c2"}, {"why", "binding"}},
       true},
      {"a record of another kind",
       kit::CloudRecord("call-c3", "pair-1", "mac", "reply", sealedTo(macKey(), "c3", "{}").body, 1.0, 2.0),
       {{"record", "call-c3"}, {"why", "binding"}},
       false},
      {"sealed to another key",
       sealedTo(stranger.publicKey().raw(), longID, call("GET", "/v1/health").dump()),
       {{"envelope", longID.substr(0, 64)}, {"why", "seal"}},
       true},
      {"a box that is no object", sealedTo(macKey(), "c4", "[1]"), {{"envelope", "c4"}, {"why", "seal"}}, false},
      {"a wrong secret",
       sealedTo(macKey(), "c5", call("POST", "/v1/deny", {}, std::string(48, 'a')).dump()),
       {{"envelope", "c5"}, {"why", "device"}},
       true},
      {"an empty call", sealedTo(macKey(), "c6", "{}"), {{"envelope", "c6"}, {"why", "device"}}, false},
      {"no secret",
       sealedTo(macKey(), "c7", json{{"device_id", "phone-away"}}.dump()),
       {{"envelope", "c7"}, {"why", "device"}},
       false},
  };
  std::vector<Line> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(answer(c.record));
    if (c.first) {
      expected.push_back(c.refused);
    }
    EXPECT_EQ(expected, journaled("cloud-refused"));
  }
  // The counts, each with the newest of its reason, as the window closes.
  service().closeRefusals();
  expected.push_back({{"count", "1"}, {"record", "call-c3"}, {"why", "binding"}});
  expected.push_back({{"count", "2"}, {"envelope", "c7"}, {"why", "device"}});
  expected.push_back({{"count", "1"}, {"envelope", "c4"}, {"why", "seal"}});
  EXPECT_EQ(expected, journaled("cloud-refused"));
  EXPECT_TRUE(journaled("cloud").empty());
  EXPECT_TRUE(claimed_.empty());  // nothing refused is taken up
}

TEST_F(CloudAnswerTest, RecordsThatAreNoCallOrCarryNoRouteGetNoReplyAndNoJournalLine) {
  const auto sealedAs = [&](const std::string& kind, const std::string& id, const std::string& plaintext) {
    const auto envelope = kit::CloudSeal::seal(crypto::bytesOf(plaintext), macKey(), kind, id);
    return kit::CloudRecord("call-" + id, "pair-1", "mac", "call", envelope.json(), 1.0, 2.0);
  };
  json noPath = call("GET", "/v1/health");
  noPath.erase("path");
  json wrongMethod = call("GET", "/v1/health");
  wrongMethod["method"] = 7;
  const std::vector<kit::CloudRecord> records = {
      kit::CloudRecord("call-c1", "pair-1", "mac", "call", "not an envelope", 1.0, 2.0),
      sealedAs("reply", "c2", call("GET", "/v1/health").dump()),
      sealedAs("call", "", call("GET", "/v1/health").dump()),
      sealedAs("call", "c3", noPath.dump()),
      sealedAs("call", "c4", wrongMethod.dump()),
  };
  for (const auto& record : records) {
    EXPECT_FALSE(answer(record)) << record.name;
  }
  EXPECT_TRUE(journaled("cloud").empty());
  EXPECT_TRUE(claimed_.empty());  // nothing refused is taken up
  EXPECT_TRUE(journaled("cloud-refused").empty());
}

TEST_F(CloudAnswerTest, ANewReplyKeyIsStoredAndUsedAndAnUnusableOneIgnored) {
  const auto next = crypto::XWingPrivateKey::generate();
  json offering = call("GET", "/v1/health");
  offering["reply_to"] = kit::Base64::encode(next.publicKey().raw());
  leave("c1", offering.dump());
  json unusable = call("GET", "/v1/health");
  unusable["reply_to"] = "not base64!";
  leave("c2", unusable.dump());
  ASSERT_EQ(2, answerAll());

  EXPECT_EQ(next.publicKey().raw(), service().devices().device("phone-away")->cloudKey);
  EXPECT_EQ(200, reply("c1", next).at("status"));
  EXPECT_EQ(200, reply("c2", next).at("status"));  // sealed to the key now on record
  EXPECT_THROW(reply("c1", phoneKey_), std::exception);
}

TEST_F(CloudAnswerTest, APhoneWithNoCloudKeyAndNoUsableReplyKeyGetsNoReplyAndNoLine) {
  ServiceParts::devices(service()).edit("phone-away", [](Device& device) { device.cloudKey.reset(); });
  leave("c1", call("GET", "/v1/health").dump());
  EXPECT_EQ(0, answerAll());
  EXPECT_TRUE(journaled("cloud").empty());
  EXPECT_TRUE(journaled("cloud-refused").empty());
}

TEST_F(CloudAnswerTest, ARouteRefusalIsSealedBackWithItsStatus) {
  leave("c1", call("POST", "/v1/deny", {{"request_id", "r-none"}}).dump());
  leave("c2", call("POST", "/v1/deny", "not an object").dump());
  ASSERT_EQ(2, answerAll());
  const json answer = reply("c1", phoneKey_);
  EXPECT_EQ(400, answer.at("status"));
  EXPECT_EQ(false, answer.at("payload").at("ok"));
  EXPECT_EQ((json{{"status", 400}, {"payload", {{"ok", false}, {"error", "no request named"}}}}),
            reply("c2", phoneKey_));
  const auto lines = journaled("cloud");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("400", lines[0].at("status"));
  EXPECT_EQ("POST /v1/deny", lines[0].at("call"));
}

}  // namespace
}  // namespace vellacort::service
