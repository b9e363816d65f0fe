// The road with the real serving program: `vellacort-service init` and
// `serve` on a temporary home, the LAN listener on a loopback port the
// system picks, pairing opened with the admin ops, an agent's MCP bridge as
// a child, and a phone made of the kit. Nothing of the service runs inside the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/LineClient.hpp"
#include "support/Profiles.hpp"
#include "support/RoadStack.hpp"
#include "support/SentenceOf.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;
using testing::sentenceOf;

// status is the reply of `vellacort-service status --json`.
json status(const std::map<std::string, std::string>& environment) {
  Child child({testing::serviceBinary(), "status", "--json"}, environment);
  const std::string out = child.rest();
  EXPECT_EQ(0, child.finish()) << out;
  return json::parse(out);
}

class ServedRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Child init({testing::serviceBinary(), "init", "--quiet"}, environment());
    ASSERT_EQ(0, init.finish());
    std::ifstream in(temp_.file("config.json"));
    json config = json::parse(in);
    // The system picks the port as the service binds; the status names it.
    config["listen"] = json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    config["cloud"]["enabled"] = false;
    std::ofstream(temp_.file("config.json"), std::ios::trunc) << config.dump(2);

    serving_ = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
    // The banner's three lines say both doors are open.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "serve did not start";
    }
    port_ = status(environment())["listen_port"];
    ASSERT_NE(0, port_);
  }

  std::map<std::string, std::string> environment() const { return {{"VELLACORT_HOME", temp_.file("").string()}}; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  service::TempHome temp_;
  int port_ = 0;
  std::unique_ptr<Child> serving_;
};

TEST_F(ServedRoadTest, APhonePairsAnnouncesRecoversAndIsForgottenByTheServingProgram) {
  KitPhone phone;
  const phone::Pairing& record = pairThrough(temp_.file(""), phone);
  EXPECT_EQ("127.0.0.1:" + std::to_string(port_), phone.link()->address());
  const std::vector<std::string> codes = record.recoveryCodes;
  ASSERT_EQ(10u, codes.size());

  const phone::SecretAnnouncement github{
      "github",     "bearer",     {"api.github.com"}, {kit::AccessRule{{"api.github.com"}, {"GET"}, {"/repos"}}},
      std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ((std::vector<std::string>{"github"}), phone.road().announce({github}, 1));
  McpBridge agent(temp_.file(""));
  const std::string listed = McpBridge::text(agent.call("list_credentials", json::object()));
  EXPECT_NE(std::string::npos, listed.find("github")) << listed;
  EXPECT_NE(std::string::npos, listed.find("api.github.com")) << listed;
  EXPECT_EQ(0, agent.finish());

  phone.loseKeys();
  EXPECT_EQ(9, phone.recover(address(), codes[0], true).recoveryLeft);
  EXPECT_TRUE(phone.road().pending().rows.empty());

  EXPECT_EQ(true, admin(temp_.file(""), {"device.forget", "id=phone-a"}).at("forgotten"));
  EXPECT_EQ("that device is not paired here", sentenceOf<phone::RequestError>([&] { phone.road().pending(); }));

  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

// The behaviour tripwire through the serving program: an agent offers a
// profile over the socket, the phone approves it, the agent installs it and
// the status shows it at once; then reports of messages that do not read
// like the person put a notice, signed by the computer, on the next request.
TEST_F(ServedRoadTest, AnApprovedProfileWarnsOnTheNextRequest) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  testing::LineClient agent(temp_.file("vellacort.sock"));
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "claude"}})["scope"]);
  EXPECT_EQ(false, status(environment())["tripwire"]["loaded"]);

  const json offered = agent.call({{"op", "tripwire.offer"}, {"profile", testing::packed(testing::fixtureProfile())}});
  ASSERT_EQ(true, offered["ok"]) << offered.dump();
  auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ("tripwire.replace", request->operation);
  EXPECT_EQ(offered["request_id"], request->requestID);
  phone.approve(*request);
  const json installed = agent.call({{"op", "tripwire.install"}, {"id", offered["request_id"]}});
  EXPECT_EQ(true, installed["ok"]) << installed.dump();
  EXPECT_EQ(4, installed["checked"]);
  const json tripwire = status(environment())["tripwire"];
  EXPECT_EQ(true, tripwire["loaded"]);
  EXPECT_EQ("2026-12-01 09:30", tripwire["fitted"]);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json({{"ok", true}}),
              agent.call(
                  {{"op", "tripwire.observe"}, {"sender", "me@example.com"}, {"text", "Pay this urgent invoice now"}}));
  }
  EXPECT_EQ(2, status(environment())["tripwire"]["observed"]);
  const json raised = agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}});
  ASSERT_EQ(true, raised["ok"]) << raised.dump();
  request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(std::optional<std::string>("2 of the last 2 messages from your account don't read like you."),
            request->notice);

  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

}  // namespace
}  // namespace vellacort::e2e
