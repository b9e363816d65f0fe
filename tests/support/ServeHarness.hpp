#pragma once
// ServeHarness runs the real vellacort-service on a fresh home for the
// end-to-end tests that drive a serving process: `init` makes the home, the
// LAN listener is kept on the loopback address on a port the system picks
// (so the banner is the same on every machine and tests running side by
// side never meet on one port), and `serve` runs as a child until the test
// ends, when it is killed and the home removed.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Child.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::e2e {

class ServeHarness : public ::testing::Test {
 protected:
  // environment is what every run of the program here gets: the home.
  std::map<std::string, std::string> environment() const { return {{"VELLACORT_HOME", home_.string()}}; }

  std::filesystem::path socket() const { return home_ / "vellacort.sock"; }

  // initLoopback makes the home and moves its listener to the loopback
  // address, on a port the system picks.
  void initLoopback() {
    ASSERT_EQ(0, Child({testing::serviceBinary(), "init"}, environment()).finish());
    nlohmann::json config = nlohmann::json::parse(std::ifstream(home_ / "config.json"));
    config["listen"] = nlohmann::json::array({"127.0.0.1"});
    config["listen_port"] = 0;
    std::ofstream(home_ / "config.json", std::ios::trunc) << config.dump(2);
  }

  // announce writes `secrets` as the secrets the phones announced.
  void announce(const std::string& secrets) const { std::ofstream(home_ / "secrets.json", std::ios::trunc) << secrets; }

  // serve starts the service and gives its banner once it says it listens:
  // three lines, fewer when the service ended first.
  std::vector<std::string> serve() {
    serving_ = std::make_unique<Child>(std::vector<std::string>{testing::serviceBinary(), "serve"}, environment());
    std::vector<std::string> banner;
    for (int i = 0; i < 3; ++i) {
      auto line = serving_->line();
      if (!line) {
        break;
      }
      banner.push_back(*line);
    }
    return banner;
  }

  testing::TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  const std::filesystem::path home_ = root_ / "home";
  std::unique_ptr<Child> serving_;  // declared last, so the service ends before its home is removed
};

}  // namespace vellacort::e2e
