// A phone whose clock is not this computer's, through the whole road: an
// agent asks for an authenticated call over MCP, a phone made of the kit
// and keeping its own time (90 s, an hour, a year behind or ahead) sees the
// request and approves it with its sealed credential, and the service
// makes the call. Each approval is either spent on the call, or the phone
// is told why it cannot be; never "approved" with nothing to spend.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "phone/RequestError.hpp"
#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "support/HttpsStandIn.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

constexpr const char* kSkewHost = "skew.example.test";
constexpr const char* kSkewToken = "skew_token_0123456789";
constexpr std::int64_t kAYear = 365 * 86400;

// OffsetClock is this machine's clock set `offset` seconds wrong, as a
// phone's may be; its steady time is the machine's.
class OffsetClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return platform::Clock::system().nowMillis() + offset_.load() * 1000; }
  std::int64_t steadyMillis() const override { return platform::Clock::system().steadyMillis(); }
  void set(std::int64_t seconds) { offset_ = seconds; }

 private:
  std::atomic<std::int64_t> offset_{0};
};

class PhoneClockTest : public RoadStack {
 protected:
  void SetUp() override {
    RoadStack::SetUp();
    upstream_.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, R"({"ok":1})");
    });
    phone_.keepsTime(phoneClock_);
    pair(phone_);
    phone_.road().announce(
        {phone::SecretAnnouncement{"deploy", "bearer", {kSkewHost}, {}, std::nullopt, std::nullopt, std::nullopt}}, 1);
  }

  static json call(const std::string& path) {
    return {{"secret", "deploy"},
            {"method", "GET"},
            {"url", std::string("https://") + kSkewHost + path},
            {"reason", "check the deploy"}};
  }

  testing::HttpsStandIn upstream_{{kSkewHost}};
  service::CurlUpstream curl_{
      service::CurlUpstream::Testing{upstream_.caFile(), {upstream_.connectTo(kSkewHost)}, nullptr}};
  service::UpstreamScope scope_{curl_};
  OffsetClock phoneClock_;
  KitPhone phone_;
};

TEST_F(PhoneClockTest, APhoneBehindOrAheadGetsItsCallMadeOrIsToldWhyNot) {
  const struct {
    const char* why;
    std::int64_t skew;  // the phone's clock less this computer's, in seconds
    bool signs;         // the request is still live by the phone's clock
  } kCases[] = {
      {"90 s behind", -90, true}, {"an hour behind", -3600, true}, {"a year behind", -kAYear, true},
      {"90 s ahead", 90, true},   {"an hour ahead", 3600, false},  {"a year ahead", kAYear, false},
  };
  std::size_t made = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    phoneClock_.set(c.skew);
    McpBridge agent(home());
    agent.send("authenticated_request", call("/status"));
    const auto request = phone_.next();
    ASSERT_TRUE(request);
    if (c.signs) {
      ASSERT_NO_THROW(phone_.approve(*request, std::string(kSkewToken)));
      EXPECT_EQ("upstream 200\n{\"ok\":1}", McpBridge::text(agent.reply()));
      EXPECT_EQ(++made, upstream_.requests().size());
    } else {
      // The phone sees the request's end pass by its own clock, says so and
      // signs nothing; the person can still turn it down.
      EXPECT_EQ("this request has expired",
                testing::sentenceOf<phone::RequestError>([&] { phone_.approve(*request, std::string(kSkewToken)); }));
      phone_.deny(*request);
      EXPECT_EQ("denied " + request->requestID, McpBridge::text(agent.reply()));
      EXPECT_EQ(made, upstream_.requests().size());
    }
    EXPECT_EQ(0, agent.finish());
  }
  EXPECT_EQ(4u, journaled("spent").size());
}

TEST_F(PhoneClockTest, AStandingApprovalFromAPhoneAnHourBehindServesEveryCallInItsHold) {
  phoneClock_.set(-3600);
  McpBridge agent(home());
  agent.send("authenticated_request", call("/status"));
  const auto request = phone_.next();
  ASSERT_TRUE(request);
  phone_.approve(*request, std::string(kSkewToken), 600);
  EXPECT_EQ("upstream 200\n{\"ok\":1}", McpBridge::text(agent.reply()));
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ("upstream 200\n{\"ok\":1}", McpBridge::text(agent.call("authenticated_request", call("/status"))));
  }
  EXPECT_EQ(4u, upstream_.requests().size());
  EXPECT_TRUE(phone_.road().pending().rows.empty());
  EXPECT_EQ(0, agent.finish());
}

}  // namespace
}  // namespace vellacort::e2e
