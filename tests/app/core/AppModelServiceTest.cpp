// The model against the real service program on a home of its own: it
// brings the service up as its child, sees it running, pairs a phone made of
// the kit with the code it shows, runs the setup trial the phone approves,
// and on quitting interrupts the child, which stops.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "BuildNumber.hpp"
#include "app/core/AppModel.hpp"
#include "platform/Processes.hpp"
#include "support/AppPrinters.hpp"
#include "support/FakeLoginAgent.hpp"
#include "support/KitPhone.hpp"
#include "support/LoopbackPort.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"

namespace vellacort::app {
namespace {

// OwnHome points VELLACORT_HOME, which the service child inherits, at a
// home for this test, and puts the old value back afterwards.
class OwnHome {
 public:
  explicit OwnHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("VELLACORT_HOME")) {
      old_ = old;
    }
    ::setenv("VELLACORT_HOME", home.c_str(), 1);
  }
  ~OwnHome() {
    if (old_) {
      ::setenv("VELLACORT_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("VELLACORT_HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Interrupts ends the model's service child, as the app does when it quits.
struct Interrupts {
  explicit Interrupts(AppModel& model) : model(model) {}
  ~Interrupts() {
    if (platform::Child* child = model.sessionService()) {
      child->interrupt();
      testing::waitFor([&] { return !child->running(); });
    }
  }
  AppModel& model;
};

TEST(AppModelServiceTest, BringsTheServiceUpPairsAPhoneAndProvesTheRoundTrip) {
  testing::qtApp();
  testing::TempDir dir;
  const auto home = dir.path() / "home";
  OwnHome own(home);
  // The home is made first so its listener can be kept on the loopback
  // address; the model's own init then keeps it as it is.
  auto& processes = platform::Processes::system();
  ASSERT_EQ(processes.run({.program = VELLACORT_SERVICE_BINARY, .arguments = {"init", "--quiet"}}).status, 0);
  nlohmann::json config = nlohmann::json::parse(std::ifstream(home / "config.json"));
  config["listen"] = nlohmann::json::array({"127.0.0.1"});
  const int port = testing::loopbackPort();
  ASSERT_NE(port, 0);
  config["listen_port"] = port;
  std::ofstream(home / "config.json", std::ios::trunc) << config.dump(2);

  testing::FakeLoginAgent agent;
  testing::MemoryDefaults defaults;
  AppModel::Outside outside;
  outside.connector = AdminConnector::onHome(home);
  outside.agent = &agent;
  outside.defaults = &defaults;
  outside.ownHome = true;
  outside.serviceProgram = VELLACORT_SERVICE_BINARY;
  outside.ownBuild = kBuildNumber;
  AppModel model(std::move(outside));
  // Whatever fails, the service child does not outlive the test.
  const Interrupts interrupts(model);

  bool up = false;
  model.bringUpService([&] { up = true; });
  ASSERT_TRUE(testing::waitFor([&] { return up; }, std::chrono::seconds(30)));
  ASSERT_TRUE(model.status().running) << model.lastError().value_or("").toStdString();
  ASSERT_NE(model.sessionService(), nullptr);
  EXPECT_FALSE(model.lastError().has_value());
  EXPECT_FALSE(model.status().installed);
  EXPECT_FALSE(model.serviceIsOlder());
  EXPECT_EQ(model.status().build, kBuildNumber);
  // The listener is on the loopback address, which phones never reach.
  EXPECT_TRUE(model.status().listen.isEmpty());
  EXPECT_EQ(agent.enrolls + agent.asked, 0);

  model.openPairing();
  ASSERT_EQ(model.pairing().kind, PairingState::Kind::waiting) << model.lastError().value_or("").toStdString();
  EXPECT_TRUE(model.pairing().url.startsWith("vellacort://pair?v=1&"));

  model.start();
  e2e::KitPhone phone("phone-a", "Test phone");
  const auto choices = phone.offer(model.pairing().url.toStdString());
  ASSERT_EQ(choices.size(), 3u);
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::offered; }));
  EXPECT_EQ(model.pairing().phone, "Test phone");
  phone.confirm(model.pairing().code.toStdString());
  ASSERT_TRUE(testing::waitFor([&] { return model.pairing().kind == PairingState::Kind::done; }));
  ASSERT_EQ(model.status().phones.size(), 1);
  EXPECT_EQ(model.status().phones[0].id, "phone-a");

  model.runTrial();
  ASSERT_EQ(model.trial().kind, Trial::Kind::waiting) << model.trial().text.toStdString();
  const auto request = phone.next();
  ASSERT_TRUE(request.has_value());
  phone.approve(*request);
  ASSERT_TRUE(testing::waitFor([&] { return model.trial().kind == Trial::Kind::passed; }));
  EXPECT_TRUE(model.facts().proved);

  platform::Child* child = model.sessionService();
  child->interrupt();
  EXPECT_TRUE(testing::waitFor([&] { return !child->running(); }));
}

}  // namespace
}  // namespace vellacort::app
