#pragma once
// ServiceModel is the app's model and its supervisor over the real service
// program on a home of its own, as the app runs under VELLACORT_HOME: the home made by the
// program's own "init", its listener kept on the loopback address at a port
// the system picks as it binds (where the tests' phones reach it, and phones on the network never
// do), VELLACORT_HOME pointed at it for the service child the model brings
// up, and the model with a fake login agent and user defaults in memory.
// On the way out it interrupts the supervisor's service child, as the app does
// when it quits, waits for it to stop, and puts VELLACORT_HOME back, so a
// failing test leaves no service behind. Main thread only.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "BuildNumber.hpp"
#include "app/core/AppModel.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "platform/Processes.hpp"
#include "support/FakeLoginAgent.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/QtApp.hpp"
#include "support/TempDir.hpp"
#include "support/TestPaths.hpp"

namespace vellacort::testing {

// LoopbackInit is the system's processes, except that a home the service
// program's "init" makes (the model's first, or one it makes anew) listens
// on the loopback address at a port the system picks as it binds: init
// picks a free port from 8645, and another run on the machine may take the
// same one before this one's service binds it.
class LoopbackInit : public platform::Processes {
 public:
  explicit LoopbackInit(std::filesystem::path home) : home_(std::move(home)) {}

  platform::Finished run(const platform::Command& command) override {
    // init keeps a configuration already there, and so does this.
    const bool making = !command.arguments.empty() && command.arguments.front() == "init" &&
                        !std::filesystem::exists(home_ / "config.json");
    platform::Finished finished = platform::Processes::system().run(command);
    if (finished.status == 0 && making) {
      nlohmann::json config = nlohmann::json::parse(std::ifstream(home_ / "config.json"));
      config["listen"] = nlohmann::json::array({"127.0.0.1"});
      config["listen_port"] = 0;
      std::ofstream(home_ / "config.json", std::ios::trunc) << config.dump(2);
    }
    return finished;
  }
  std::unique_ptr<platform::Child> start(const platform::Command& command) override {
    return platform::Processes::system().start(command);
  }
  std::unique_ptr<platform::Child> listener(const std::string& socketPath, const std::string& program) override {
    return platform::Processes::system().listener(socketPath, program);
  }
  std::optional<Holder> holder(const std::string& socketPath) override {
    return platform::Processes::system().holder(socketPath);
  }

 private:
  std::filesystem::path home_;
};

class ServiceModel {
 public:
  // ServiceModel makes the home and the model, whose waits run on
  // `scheduler`; it throws when the home cannot be made. Nothing runs yet.
  explicit ServiceModel(app::Scheduler& scheduler = app::Scheduler::qt()) {
    qtApp();
    if (const char* old = std::getenv("VELLACORT_HOME")) {
      oldHome_ = old;
    }
    ::setenv("VELLACORT_HOME", home().c_str(), 1);
    // The home is made first so its listener can be kept on the loopback
    // address; the model's own init then keeps it as it is.
    const auto made = loopbackInit_.run({.program = serviceBinary(), .arguments = {"init", "--quiet"}});
    if (made.status != 0) {
      throw std::runtime_error("the service's home could not be made");
    }

    app::ServiceSupervisor::Outside supervised;
    supervised.agent = &agent;
    supervised.scheduler = &scheduler;
    supervised.processes = &loopbackInit_;
    supervised.ownHome = true;
    supervised.home = home();
    supervised.serviceProgram = serviceBinary();
    supervised.ownBuild = kBuildNumber;
    supervisor_ = std::make_unique<app::ServiceSupervisor>(std::move(supervised));
    app::AppModel::Outside outside;
    outside.connector = app::AdminConnector::onHome(home());
    outside.supervisor = supervisor_.get();
    outside.defaults = &defaults;
    outside.scheduler = &scheduler;
    outside.ownHome = true;
    outside.looksAtHome = true;
    model_ = std::make_unique<app::AppModel>(std::move(outside));
  }

  ~ServiceModel() {
    // The supervisor may reap and let go of its child while this waits, so
    // the child is asked for afresh each time.
    if (platform::Child* child = supervisor_->child()) {
      child->interrupt();
      waitFor([&] {
        platform::Child* current = supervisor_->child();
        return current == nullptr || !current->running();
      });
    }
    model_.reset();
    supervisor_.reset();
    if (oldHome_) {
      ::setenv("VELLACORT_HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("VELLACORT_HOME");
    }
  }

  ServiceModel(const ServiceModel&) = delete;
  ServiceModel& operator=(const ServiceModel&) = delete;

  app::AppModel& model() { return *model_; }
  app::ServiceSupervisor& supervisor() { return *supervisor_; }
  std::filesystem::path home() const { return dir_.path() / "home"; }

  FakeLoginAgent agent;
  MemoryDefaults defaults;

 private:
  TempDir dir_;
  LoopbackInit loopbackInit_{dir_.path() / "home"};
  std::optional<std::string> oldHome_;
  std::unique_ptr<app::ServiceSupervisor> supervisor_;
  std::unique_ptr<app::AppModel> model_;
};

}  // namespace vellacort::testing
