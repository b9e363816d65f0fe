/*
 * Runs the whole runtime in a temporary home through its life: built, started, used and stopped.
 * Building it prepares the identity but opens no socket and journals nothing; start opens the
 * socket and journals its settings, and stop ends what is held before it journals the end. The
 * tests look from outside, through the files in the home, the journal and the Admin client. A
 * second runtime on the same home must fail to start and leave the first one working.
 */
#include "service/core/Runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "service/core/Commands.hpp"
#include "service/core/FakeClock.hpp"
#include "service/core/ServiceError.hpp"
#include "service/core/TempHome.hpp"
#include "service/door/Admin.hpp"

namespace vellacort::service {
namespace {

// The daemon id is fixed because the banner test compares its whole text.
Config testConfig(std::vector<std::string> listen = {"127.0.0.1"}) {
  Config config = Config::defaults();
  config.daemonID = "vellacort-0a1b2c3d";
  config.listen = std::move(listen);
  return config;
}

class RuntimeTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return temp_.file("vellacort.sock").string(); }
  // Reads the journal afresh from the home and cuts the time stamp: 10 characters of date, a
  // space, 8 of time and a space make 20. A line shorter than that would make substr throw.
  std::vector<std::string> journal() {
    std::vector<std::string> events;
    for (const auto& line : Journal(temp_.home(), clock_).tail(100)) {
      events.push_back(line.substr(20));  // past "yyyy-MM-dd HH:mm:ss "
    }
    return events;
  }

  TempHome temp_;
  FakeClock clock_;
};

TEST_F(RuntimeTest, OpensNothingUntilStarted) {
  Runtime runtime(temp_.home(), testConfig(), clock_);
  EXPECT_EQ(socketPath(), runtime.socketPath());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, runtime.addresses());
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, runtime.service().listenAddresses());
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_TRUE(temp_.exists("identity.bin"));
  EXPECT_TRUE(journal().empty());
}

TEST_F(RuntimeTest, StartsJournaledAndStopsInOrder) {
  Runtime runtime(temp_.home(), testConfig(), clock_);
  runtime.start();
  EXPECT_EQ(std::vector<std::string>{"started listen=127.0.0.1 port=8645 sealed=true socket=" + socketPath()},
            journal());
  EXPECT_EQ(true, Admin(temp_.home()).call({{"op", "ping"}})["pong"]);

  Service& service = runtime.service();
  const crypto::Bytes value{'s', '3', 'c'};
  // The allowance needs a real running process, and the test's own pid is sure to name one.
  service.allowances().open("r00000000000000a1", "github", "bearer", value, "phone-1", "cli",
                            *AgentProcess::of(::getpid()), 600);
  service.credentials().put("r00000000000000b2", "github", "bearer", value, std::nullopt, "phone-1");

  runtime.stop();
  EXPECT_FALSE(temp_.exists("vellacort.sock"));
  EXPECT_EQ(0u, service.allowances().count());
  EXPECT_EQ(0u, service.credentials().count());
  const auto events = journal();
  // The three lines are the start, the end of the allowance and the stop, in that order. The
  // credential dropped by stop adds no line of its own.
  ASSERT_EQ(3u, events.size());
  EXPECT_TRUE(events[1].starts_with("allowance-ended ")) << events[1];
  EXPECT_NE(std::string::npos, events[1].find(" why=stopped")) << events[1];
  EXPECT_EQ("stopped", events[2]);
}

TEST_F(RuntimeTest, ASecondRuntimeNeverTakesTheSocket) {
  Runtime first(temp_.home(), testConfig(), clock_);
  first.start();
  Runtime second(temp_.home(), testConfig(), clock_);
  try {
    second.start();
    ADD_FAILURE() << "started";
  } catch (const ServiceError& error) {
    EXPECT_EQ("another service is already listening at " + socketPath(), error.what());
  }
  // The failed start must not have removed or taken over the first runtime's socket.
  EXPECT_EQ(true, Admin(temp_.home()).call({{"op", "ping"}})["pong"]);
}

TEST_F(RuntimeTest, TheBannerNamesThePortAfterTheLastAddressOnly) {
  Runtime runtime(temp_.home(), testConfig({"127.0.0.1", "10.1.2.3"}), clock_);
  EXPECT_EQ((std::vector<std::string>{
                "vellacort vellacort-0a1b2c3d on 127.0.0.1, 10.1.2.3:8645",
                "agents    " + socketPath(),
                "phones    0 paired, 0 secrets known",
            }),
            Commands::banner(runtime));
}

}  // namespace
}  // namespace vellacort::service
