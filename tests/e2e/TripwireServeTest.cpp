// The behaviour tripwire through the real serving program: an agent offers
// a profile over the socket, the kit's phone approves it, the agent
// installs it and the status shows it at once; then reports of messages
// that do not read like the person put a notice, signed by the Mac, on the
// next request the phone fetches.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "support/LineClient.hpp"
#include "support/Profiles.hpp"
#include "support/RoadStack.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

// Starts the serving program over a temporary home that init has filled, so tests talk to it
// through its socket, its command line and the kit's phone, not through objects in this process.
class TripwireServeTest : public ::testing::Test {
 protected:
  // init has to run first because it writes the config.json that is edited here, and serve starts
  // only after the edited file is in place. The stream writing it is a temporary, so the file is
  // flushed and closed at the end of that statement.
  void SetUp() override {
    ASSERT_EQ(0, Child({VELLACORT_SERVICE_BINARY, "init", "--quiet"}, environment()).finish());
    std::ifstream in(temp_.file("config.json"));
    json config = json::parse(in);
    config["listen"] = json::array({"127.0.0.1"});
    // The search starts at a port drawn from the process id, which keeps test programs running
    // side by side apart: process 12345 starts at 20000 + 12345 + 500 = 32845. The start lies
    // between 20500 and 40499.
    config["listen_port"] = service::FreePort::pick(20000 + static_cast<int>(::getpid() % 20000) + 500, 200);
    config["cloud"]["enabled"] = false;
    std::ofstream(temp_.file("config.json"), std::ios::trunc) << config.dump(2);
    serving_ = std::make_unique<Child>(std::vector<std::string>{VELLACORT_SERVICE_BINARY, "serve"}, environment());
    // Three lines of output are awaited before a test goes on; without this a client could try the
    // socket before the program has made it.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(serving_->line()) << "serve did not start";
    }
  }

  // Given to init, serve and status alike, so the three commands work on the same home.
  std::map<std::string, std::string> environment() const { return {{"VELLACORT_HOME", temp_.file("").string()}}; }

  // Runs the status command as a separate process, so what it shows has come out of the serving
  // program and not from memory shared with the test. The output is read to its end before the
  // exit code is asked for.
  json status() {
    Child child({VELLACORT_SERVICE_BINARY, "status", "--json"}, environment());
    const std::string out = child.rest();
    EXPECT_EQ(0, child.finish()) << out;
    return json::parse(out);
  }

  // Declared before serving_ and therefore destroyed after it: the child's handle goes while its
  // home still exists.
  service::TempHome temp_;
  std::unique_ptr<Child> serving_;
};

// The order matters: offer raises a request, the phone approves it, and install names that same
// request id. Only then does status turn from loaded false to true.
TEST_F(TripwireServeTest, AnApprovedProfileWarnsOnTheNextRequest) {
  KitPhone phone;
  pairThrough(temp_.file(""), phone);
  testing::LineClient agent(temp_.file("vellacort.sock"));
  ASSERT_TRUE(agent.connected());
  ASSERT_EQ("agent", agent.call({{"op", "hello"}, {"client", "claude"}})["scope"]);
  EXPECT_EQ(false, status()["tripwire"]["loaded"]);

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
  const json tripwire = status()["tripwire"];
  EXPECT_EQ(true, tripwire["loaded"]);
  EXPECT_EQ("2026-12-01 09:30", tripwire["fitted"]);

  // Two reports are what the notice counts below: both are judged unlike the person, hence 2 of
  // the last 2.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json({{"ok", true}}),
              agent.call(
                  {{"op", "tripwire.observe"}, {"sender", "me@example.com"}, {"text", "Pay this urgent invoice now"}}));
  }
  EXPECT_EQ(2, status()["tripwire"]["observed"]);
  // An unrelated request carries the notice, which shows that it rides on whatever the phone
  // fetches next.
  const json raised = agent.call({{"op", "request"}, {"operation", "deploy.run"}, {"fields", {{"reason", "ship"}}}});
  ASSERT_EQ(true, raised["ok"]) << raised.dump();
  request = phone.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(std::optional<std::string>("2 of the last 2 messages from your account don't read like you."),
            request->notice);

  // Being told to stop is an orderly end: the program must exit with 0, not die of the signal.
  serving_->signal(SIGTERM);
  EXPECT_EQ(0, serving_->finish());
}

}  // namespace
}  // namespace vellacort::e2e
