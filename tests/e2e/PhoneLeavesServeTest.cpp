// A phone leaving, with the real serving program, a phone made of the kit
// and a local HTTPS upstream: the phone approves an agent's brokered call,
// with a standing approval or with one the agent has not performed yet; it
// is then forgotten, forgotten and followed by another phone, or replaced
// with one of its recovery codes. The agent's calls after that are never
// approved without the phone that is paired now, and the journal says what
// ended and why.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>

#include "support/HttpsStandIn.hpp"
#include "support/LineClient.hpp"
#include "support/RoadStack.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

constexpr const char* kLeavesHost = "deploy.example.test";
constexpr const char* kLeavesToken = "deploy_token_0123456789";
constexpr const char* kLeavesAnswer = R"({"deployed":true})";
// kCallsAfterLeaving is how many calls the agent makes once the phone has left.
constexpr int kCallsAfterLeaving = 3;

enum class PhoneLeaving { forget, recover, forgetThenPairAnother };
enum class PhoneGrant { standing, approvedUnused };

struct LeavingCase {
  const char* name;
  PhoneLeaving leaving;
  PhoneGrant grant;
};

// PrintTo names a case by its name in gtest's messages.
void PrintTo(const LeavingCase& c, std::ostream* out) { *out << c.name; }

class PhoneLeavesServeTest : public ::testing::TestWithParam<LeavingCase> {
 protected:
  void SetUp() override {
    upstream_.setHandler([](const testing::HttpsStandIn::Request&) {
      return testing::HttpsStandIn::reply(200, {{"Content-Type", "application/json"}}, kLeavesAnswer);
    });
    ASSERT_EQ(0, Child({testing::serviceBinary(), "init", "--quiet"}, environment()).finish());
    json config = json::parse(std::ifstream(temp_.file("config.json")));
    config["listen"] = json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    config["cloud"]["enabled"] = false;
    std::ofstream(temp_.file("config.json"), std::ios::trunc) << config.dump(2);
    serving_ = std::make_unique<Child>(std::vector<std::string>{testing::vserveBinary(), upstream_.caFile(),
                                                                upstream_.connectTo(kLeavesHost), "serve"},
                                       environment());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "serve did not start";
    }
    Child status({testing::serviceBinary(), "status", "--json"}, environment());
    port_ = json::parse(status.rest()).at("listen_port");
    ASSERT_EQ(0, status.finish());
    agent_ = std::make_unique<testing::LineClient>(temp_.file("vellacort.sock"));
  }

  void TearDown() override {
    if (serving_) {
      serving_->signal(SIGTERM);
      EXPECT_EQ(0, serving_->finish());
    }
  }

  std::map<std::string, std::string> environment() const { return {{"VELLACORT_HOME", temp_.file("").string()}}; }
  std::filesystem::path home() const { return temp_.file(""); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // pairAndAnnounce pairs `phone` through the admin's pairing window and
  // has it list the one secret the agent asks for.
  const phone::Pairing& pairAndAnnounce(KitPhone& phone, std::int64_t seq) {
    const phone::Pairing& pairing = pairThrough(home(), phone);
    phone.road().announce(
        {phone::SecretAnnouncement{"deploy", "bearer", {kLeavesHost}, {}, std::nullopt, std::nullopt, std::nullopt}},
        seq);
    return pairing;
  }

  // ask raises the agent's brokered call and gives the service's answer.
  json ask() {
    return agent_->call(
        {{"op", "proxy.request"},
         {"request", {{"secret", "deploy"}, {"method", "GET"}, {"url", std::string("https://") + kLeavesHost + "/"}}},
         {"reason", "ship it"}});
  }
  json poll(const std::string& id, int wait) { return agent_->call({{"op", "poll"}, {"id", id}, {"wait", wait}}); }
  json perform(const std::string& id) { return agent_->call({{"op", "proxy.perform"}, {"id", id}}); }

  // journaled gives the journal lines that hold `text`, without their times.
  std::vector<std::string> journaled(const std::string& text) const {
    std::ifstream in(temp_.file("journal.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) {
        out.push_back(line.size() > 20 ? line.substr(20) : line);
      }
    }
    return out;
  }

  service::TempHome temp_;
  testing::HttpsStandIn upstream_{{kLeavesHost}};
  std::unique_ptr<Child> serving_;
  int port_ = 0;
  std::unique_ptr<testing::LineClient> agent_;  // an agent on the socket, once the service listens
};

TEST_P(PhoneLeavesServeTest, NothingItGrantedOutlivesIt) {
  const LeavingCase& c = GetParam();
  const bool recovered = c.leaving == PhoneLeaving::recover;
  const std::string why = recovered ? "recovered" : "forgotten";
  KitPhone lost;
  const std::vector<std::string> codes = pairAndAnnounce(lost, 1).recoveryCodes;
  ASSERT_TRUE(agent_->connected());
  ASSERT_EQ("agent", agent_->call({{"op", "hello"}, {"client", "e2e"}})["scope"]);

  // The phone approves the agent's call.
  const json first = ask();
  ASSERT_EQ(true, first.value("ok", false)) << first.dump();
  const std::string firstID = first.at("request_id");
  const auto shown = lost.next();
  ASSERT_TRUE(shown);
  lost.approve(*shown, std::string(kLeavesToken),
               c.grant == PhoneGrant::standing ? std::optional<std::int64_t>(600) : std::nullopt);
  ASSERT_EQ("approved", poll(firstID, 5)["state"]);
  if (c.grant == PhoneGrant::standing) {
    ASSERT_EQ(200, perform(firstID)["status"]);
    // The window works before the phone leaves: the next call goes out with
    // nothing shown on the phone.
    const json settled = ask();
    ASSERT_EQ("approved", poll(settled.at("request_id"), 0)["state"]);
    ASSERT_EQ(200, perform(settled.at("request_id"))["status"]);
  }
  const std::size_t sentBefore = upstream_.requests().size();

  KitPhone next("phone-b");
  switch (c.leaving) {
    case PhoneLeaving::forget:
      ASSERT_EQ(true, admin(home(), {"device.forget", "id=phone-a"}).at("forgotten"));
      break;
    case PhoneLeaving::recover:
      lost.loseKeys();
      lost.recover(address(), codes[0], true);
      break;
    case PhoneLeaving::forgetThenPairAnother:
      ASSERT_EQ(true, admin(home(), {"device.forget", "id=phone-a"}).at("forgotten"));
      pairAndAnnounce(next, 1);
      break;
  }

  int approvedWithout = 0;
  int calls = 0;
  if (c.grant == PhoneGrant::approvedUnused) {
    // The approval the agent had not used yet is gone, and it is told why.
    ++calls;
    const json refused = perform(firstID);
    EXPECT_EQ(false, refused.value("ok", true)) << refused.dump();
    EXPECT_NE(std::string::npos, refused.value("error", "").find("the phone that approved that request was"))
        << refused.dump();
    approvedWithout += refused.contains("status") ? 1 : 0;
    const json polled = poll(firstID, 0);
    EXPECT_EQ("withdrawn", polled["state"]);
    EXPECT_TRUE(polled.contains("why")) << polled.dump();
  } else {
    // What was spent stays spent.
    EXPECT_EQ("taken", poll(firstID, 0)["state"]);
  }
  std::vector<std::string> waiting;
  for (int i = 0; i < kCallsAfterLeaving; ++i) {
    ++calls;
    const json again = ask();
    if (c.leaving == PhoneLeaving::forget) {
      EXPECT_EQ("no phone is paired with this computer", again.value("error", "")) << again.dump();
      continue;
    }
    ASSERT_EQ(true, again.value("ok", false)) << again.dump();
    const std::string state = poll(again.at("request_id"), 1)["state"];
    EXPECT_EQ("pending", state);
    approvedWithout += state == "approved" ? 1 : 0;
    waiting.push_back(again.at("request_id"));
  }
  EXPECT_EQ(0, approvedWithout);
  EXPECT_EQ(sentBefore, upstream_.requests().size());

  // The phone paired now is asked, and its approval is the one spent.
  if (!waiting.empty()) {
    KitPhone& paired = recovered ? lost : next;
    const auto asked = paired.next();
    ASSERT_TRUE(asked);
    paired.approve(*asked, std::string(kLeavesToken));
    ASSERT_EQ("approved", poll(asked->requestID, 5)["state"]);
    EXPECT_EQ(200, perform(asked->requestID)["status"]);
    EXPECT_EQ(sentBefore + 1, upstream_.requests().size());
  }

  const auto left = journaled(recovered ? " recovered device=phone-a" : " forgotten device=phone-a");
  EXPECT_EQ(1u, left.size());
  const auto ends = journaled(c.grant == PhoneGrant::standing ? " allowance-ended " : " withdrawn ");
  ASSERT_EQ(1u, ends.size());
  EXPECT_NE(std::string::npos, ends[0].find("why=" + why)) << ends[0];
  std::cout << "[ live ] " << c.name << ": " << approvedWithout << " of " << calls
            << " calls approved without the paired phone; journal: " << (left.empty() ? "-" : left[0]) << " | "
            << ends[0] << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PhoneLeavesServeTest,
    ::testing::Values(LeavingCase{"ForgetWithAStandingApproval", PhoneLeaving::forget, PhoneGrant::standing},
                      LeavingCase{"ForgetWithAnApprovalUnused", PhoneLeaving::forget, PhoneGrant::approvedUnused},
                      LeavingCase{"RecoverWithAStandingApproval", PhoneLeaving::recover, PhoneGrant::standing},
                      LeavingCase{"RecoverWithAnApprovalUnused", PhoneLeaving::recover, PhoneGrant::approvedUnused},
                      LeavingCase{"ForgetAndPairWithAStandingApproval", PhoneLeaving::forgetThenPairAnother,
                                  PhoneGrant::standing},
                      LeavingCase{"ForgetAndPairWithAnApprovalUnused", PhoneLeaving::forgetThenPairAnother,
                                  PhoneGrant::approvedUnused}),
    [](const ::testing::TestParamInfo<LeavingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellacort::e2e
