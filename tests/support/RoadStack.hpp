#pragma once
// RoadStack is the whole road on one machine for the end-to-end tests: the
// service's runtime in-process on a fresh home (its agent socket open, its
// LAN listener on a loopback port the system picks, cloud road off), and a phone made
// of the kit talking to it over real HTTP. Tests add MCP bridges as child
// processes, as agents start them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "service/program/Runtime.hpp"
#include "support/KitPhone.hpp"
#include "support/McpBridge.hpp"
#include "support/TempHome.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {

// admin runs `vellacort-service admin <op> <key=value>...` against the
// service running on `home`, as a person at the terminal or the app does,
// and gives its answer.
inline nlohmann::json admin(const std::filesystem::path& home, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {testing::serviceBinary(), "admin"};
  argv.insert(argv.end(), words.begin(), words.end());
  Child child(argv, {{"VELLACORT_HOME", home.string()}});
  const std::string out = child.rest();
  EXPECT_EQ(0, child.finish()) << out;
  return nlohmann::json::parse(out);
}

// pairThrough takes `phone` through the pairing window that "pair.open"
// opens on the service at `home`: the link, the offer, the number
// "pair.status" shows, the confirmation.
inline const phone::Pairing& pairThrough(const std::filesystem::path& home, KitPhone& phone) {
  const std::string link = admin(home, {"pair.open", "host=127.0.0.1"}).at("url");
  const auto choices = phone.offer(link);
  const nlohmann::json status = admin(home, {"pair.status"});
  EXPECT_EQ("offered", status.at("state"));
  const std::string code = status.at("code");
  EXPECT_NE(choices.end(), std::find(choices.begin(), choices.end(), code));
  return phone.confirm(code);
}

// JumpClock is the real clock that a test can move forward at once, so a
// request can run out its minutes without the test waiting for them: a jump
// is time passed, on the wall clock and the boot clock alike. Its steady
// time stays the machine's, so every hold and deadline runs as usual.
class JumpClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return platform::Clock::system().nowMillis() + offset_.load(); }
  std::int64_t steadyMillis() const override { return platform::Clock::system().steadyMillis(); }
  std::int64_t bootMillis() const override { return platform::Clock::system().bootMillis() + offset_.load(); }
  void jump(std::int64_t seconds) { offset_.fetch_add(seconds * 1000); }

 private:
  std::atomic<std::int64_t> offset_{0};
};

class RoadStack : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = service::Config::defaults();
    config_.daemonID = "vellacort-0e2e0e2e";
    config_.host = "studio";
    config_.listen = {"127.0.0.1"};
    // The system picks the port as the listener binds, so test programs
    // running side by side never meet on one.
    config_.listenPort = 0;
    config_.cloud.enabled = false;
    configure(config_);
    runtime_ = std::make_unique<service::Runtime>(temp_.home(), config_, clock_);
    runtime_->start();
  }

  void TearDown() override { runtime_->stop(); }

  // configure lets a test change the configuration before the service starts.
  virtual void configure(service::Config&) {}

  service::Service& service() { return runtime_->service(); }
  std::filesystem::path home() const { return temp_.file(""); }
  // address is where the phone calls: the port the listener bound.
  std::string address() { return "127.0.0.1:" + std::to_string(service().listenPort()); }

  nlohmann::json admin(const std::vector<std::string>& words) { return e2e::admin(home(), words); }

  // pair takes `phone` through the pairing window, as pairThrough does.
  const phone::Pairing& pair(KitPhone& phone) { return pairThrough(home(), phone); }

  // journaled gives the journal lines of `event`, oldest first.
  std::vector<std::string> journaled(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& line : service().journal().tail(1000)) {
      std::istringstream words(line);
      std::string date, time, name;
      words >> date >> time >> name;
      if (name == event) {
        out.push_back(line);
      }
    }
    return out;
  }

  service::TempHome temp_;
  JumpClock clock_;
  service::Config config_;
  std::unique_ptr<service::Runtime> runtime_;
};

}  // namespace vellacort::e2e
