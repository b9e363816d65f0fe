#include "app/setup/DemoWorld.hpp"

#include <filesystem>

#include "app/core/ServiceProgram.hpp"
#include "platform/Processes.hpp"

namespace vellacort::app {
namespace {

class DemoLink : public AdminLink {
 public:
  explicit DemoLink(const std::map<std::string, nlohmann::json>& replies) : replies_(replies) {}
  nlohmann::json call(const nlohmann::json& op) override {
    const auto found = replies_.find(op.value("op", ""));
    return found != replies_.end() ? found->second : nlohmann::json{{"ok", true}};
  }

 private:
  const std::map<std::string, nlohmann::json>& replies_;
};

class DemoConnector : public AdminConnector {
 public:
  explicit DemoConnector(const std::map<std::string, nlohmann::json>& replies) : replies_(replies) {}
  std::unique_ptr<AdminLink> open() override { return std::make_unique<DemoLink>(replies_); }

 private:
  const std::map<std::string, nlohmann::json>& replies_;
};

class DemoAgent : public platform::LoginAgent {
 public:
  explicit DemoAgent(const bool& installed) : installed_(installed) {}
  bool isRegistered() override { return installed_; }
  std::optional<std::string> enroll() override { return std::string("the screenshot mode registers nothing"); }
  void withdraw() override {}
  void restart() override {}

 private:
  const bool& installed_;
};

// DemoProcesses runs no program: a demo that is asked to make the service's
// home or start the service says it could not, and nothing real starts.
class DemoProcesses : public platform::Processes {
 public:
  platform::Finished run(const platform::Command& command) override { refuse(command); }
  std::unique_ptr<platform::Child> start(const platform::Command& command) override { refuse(command); }

 private:
  [[noreturn]] static void refuse(const platform::Command& command) {
    throw platform::ProcessError("could not run " + std::filesystem::path(command.program).filename().string() +
                                 ": the screenshot mode runs no program");
  }
};

class DemoDefaults : public platform::UserDefaults {
 public:
  std::optional<nlohmann::json> value(const std::string& key) override {
    const auto found = values_.find(key);
    return found != values_.end() ? std::optional(found->second) : std::nullopt;
  }
  void setValue(const std::string& key, const nlohmann::json& value) override { values_[key] = value; }
  void remove(const std::string& key) override { values_.erase(key); }

 private:
  std::map<std::string, nlohmann::json> values_;
};

class HandClock : public platform::Clock {
 public:
  std::int64_t nowMillis() const override { return millis; }
  std::int64_t millis = 0;
};

class HandScheduler : public Scheduler {
 public:
  void after(std::chrono::milliseconds, QObject*, std::function<void()>) override {}
  void every(std::chrono::milliseconds, QObject*, std::function<void()> work) override { rounds.push_back(work); }
  std::vector<std::function<void()>> rounds;
};

}  // namespace

struct DemoWorld::Parts {
  explicit Parts(const bool& installed) : agent(installed), supervisor(supervised(agent, processes, scheduler)) {}

  // supervised is the supervisor's outside: the person's home, so the
  // demo agent's answer is what the views read as installed or not; the
  // demo agent, processes and scheduler, so nothing is registered or
  // started; and the service program beside the app, as a new model of the
  // app finds it, so the MCP shots show the commands an installation writes.
  static ServiceSupervisor::Outside supervised(DemoAgent& agent, DemoProcesses& processes, HandScheduler& scheduler) {
    ServiceSupervisor::Outside outside;
    outside.agent = &agent;
    outside.processes = &processes;
    outside.scheduler = &scheduler;
    outside.ownHome = false;
    outside.serviceProgram = ServiceProgram::standard();
    return outside;
  }

  DemoAgent agent;
  DemoProcesses processes;
  DemoDefaults defaults;
  HandClock clock;
  HandScheduler scheduler;
  ServiceSupervisor supervisor;
};

DemoWorld::DemoWorld(std::int64_t now) : parts_(std::make_unique<Parts>(installed)) { moveTo(now); }

DemoWorld::~DemoWorld() { model_.reset(); }

AppModel& DemoWorld::model() {
  if (!model_) {
    AppModel::Outside outside;
    outside.connector = std::make_unique<DemoConnector>(replies);
    outside.supervisor = &parts_->supervisor;
    outside.defaults = &parts_->defaults;
    outside.scheduler = &parts_->scheduler;
    outside.clock = &parts_->clock;
    // A home of its own: the person's saved settings are left alone.
    outside.ownHome = true;
    model_ = std::make_unique<AppModel>(std::move(outside));
  }
  return *model_;
}

void DemoWorld::tick() {
  model().start();
  for (const auto& round : parts_->scheduler.rounds) {
    round();
  }
}

void DemoWorld::moveTo(std::int64_t seconds) { parts_->clock.millis = seconds * 1000; }

}  // namespace vellacort::app
