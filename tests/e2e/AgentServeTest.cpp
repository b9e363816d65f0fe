// The agent's bridge against the real serving program in a process of its
// own, so the service can be stopped (SIGSTOP) as a hung service is: it
// still takes connections, and answers none.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/AllStopped.hpp"
#include "support/KitPhone.hpp"
#include "support/McpBridge.hpp"
#include "support/RoadStack.hpp"
#include "support/ServeHarness.hpp"

namespace vellacort::e2e {
namespace {

using nlohmann::json;

// kEndPatience bounds every wait on a step that comes at once on a loaded
// machine, and is far shorter than the socket's own limits (a minute and
// more), which a bridge waiting on the stopped service without a bound of
// its own would sit out.
constexpr std::chrono::seconds kEndPatience{20};

class AgentServeTest : public ServeHarness {
 protected:
  void SetUp() override {
    initLoopback();
    ASSERT_EQ(3u, serve().size());
    pairThrough(home_, phone_);
  }

  void TearDown() override {
    if (serving_) {
      serving_->signal(SIGCONT);
    }
  }

  KitPhone phone_;
};

// Whoever signals the bridge means it to end: with the service stopped, its
// withdrawal cannot reach the service, and the bridge still dies of the
// signal within seconds rather than wait out the socket's limits.
TEST_F(AgentServeTest, ASignalEndsTheBridgeWithinSecondsWhileTheServiceIsStopped) {
  McpBridge agent(home_);
  agent.send("request_approval", {{"operation", "deploy.run"}, {"reason", "ship the fix"}});
  const auto request = phone_.next();
  ASSERT_TRUE(request);

  serving_->signal(SIGSTOP);
  const auto stopBy = std::chrono::steady_clock::now() + kEndPatience;
  while (!testing::allStopped(serving_->pid()) && std::chrono::steady_clock::now() < stopBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(testing::allStopped(serving_->pid()));
  const auto signalled = std::chrono::steady_clock::now();
  for (int kill = 0; kill < 3; ++kill) {
    agent.signal(SIGTERM);
  }
  EXPECT_TRUE(agent.exited(kEndPatience));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_EQ(128 + SIGTERM, agent.finish());
  RecordProperty("ended_after_ms", static_cast<int>(took.count()));
}

}  // namespace
}  // namespace vellacort::e2e
