#pragma once
// ModelWorld is an AppModel and its ServiceSupervisor with everything
// outside them replaced: a scripted service behind the model's admin
// connection, a fake login agent, scripted processes, map-backed user
// defaults, a hand-moved clock and a scheduler that runs its waits only when
// the test moves time. `up` and `down` switch the stand-in service between
// answering and not being there. Main thread only.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/AppModel.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "support/AppPrinters.hpp"
#include "support/FakeClock.hpp"
#include "support/FakeLoginAgent.hpp"
#include "support/FakeScheduler.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/QtApp.hpp"
#include "support/ScriptedAdmin.hpp"
#include "support/ScriptedProcesses.hpp"

namespace vellacort::testing {

class ModelWorld {
 public:
  // kServiceProgram is the program path the model is given.
  static constexpr const char* kServiceProgram = "/opt/vellacort/bin/vellacort-service";

  struct Options {
    bool ownHome = false;
    std::optional<std::int64_t> ownBuild = 7;
    std::string serviceProgram = kServiceProgram;
    // home is the service's home the supervisor names.
    std::filesystem::path home = "/home/ada/.local/share/Vellacort";
    // modelSeesHome gives the model the same home, whose files it reads
    // while the service does not answer; unset, it is given none.
    bool modelSeesHome = false;
    // sight, when given, is the supervisor's sight of the home; unset, the
    // supervisor looks at `home` itself, at once.
    app::HomeSight* sight = nullptr;
    std::function<app::Wiring(const std::string& cli)> wiring{};
    // bringUpWait is the supervisor's bound on a bring-up.
    std::chrono::milliseconds bringUpWait = app::ServiceSupervisor::kBringUpWait;
  };

  ModelWorld() : ModelWorld(Options()) {}
  explicit ModelWorld(Options options) {
    qtApp();
    auto admin = std::make_unique<ScriptedAdmin>();
    service = admin.get();
    service->reachable = false;
    app::ServiceSupervisor::Outside supervised;
    supervised.agent = &agent;
    supervised.processes = &processes;
    supervised.scheduler = &scheduler;
    supervised.ownHome = options.ownHome;
    supervised.serviceProgram = options.serviceProgram;
    supervised.home = options.home;
    supervised.ownBuild = options.ownBuild;
    supervised.sight = options.sight;
    supervised.bringUpWait = options.bringUpWait;
    supervisor_ = std::make_unique<app::ServiceSupervisor>(std::move(supervised));
    app::AppModel::Outside outside;
    outside.connector = std::move(admin);
    outside.supervisor = supervisor_.get();
    outside.defaults = &defaults;
    outside.scheduler = &scheduler;
    outside.clock = &clock;
    outside.ownHome = options.ownHome;
    if (options.modelSeesHome) {
      outside.looksAtHome = true;
    }
    outside.wiring = std::move(options.wiring);
    outside_ = std::move(outside);
  }

  // supervisor is the model's supervisor; it reads and shows through the
  // model, so the model is made first.
  app::ServiceSupervisor& supervisor() {
    model();
    return *supervisor_;
  }

  // model makes the model on first use, so a test may set defaults first.
  app::AppModel& model() {
    if (!model_) {
      model_ = std::make_unique<app::AppModel>(std::move(outside_));
    }
    return *model_;
  }
  void dropModel() { model_.reset(); }
  // carryWith makes the model carry its ops with `courier` in place of the
  // scripted service; called before the model is made.
  void carryWith(std::unique_ptr<app::AdminCourier> courier) { outside_.courier = std::move(courier); }

  // statusReply is a "status" reply with `phones` paired phones and the
  // service's build `build`.
  static nlohmann::json statusReply(int phones = 0, std::optional<std::int64_t> build = 7) {
    nlohmann::json devices = nlohmann::json::array();
    for (int index = 0; index < phones; ++index) {
      devices.push_back({{"device_id", "d" + std::to_string(index)}, {"name", "phone " + std::to_string(index)}});
    }
    nlohmann::json reply = {{"ok", true}, {"devices", devices}, {"daemon_id", "vellacort-0011aabb"}};
    if (build) {
      reply["build"] = *build;
    }
    return reply;
  }

  // up makes the stand-in service answer with `status`; down makes it vanish.
  void up(nlohmann::json status = statusReply()) {
    service->reachable = true;
    service->failing.erase("status");
    service->replies["status"] = std::move(status);
  }
  void down() { service->reachable = false; }

  service::FakeClock clock;
  FakeScheduler scheduler{&clock};
  ScriptedAdmin* service = nullptr;
  FakeLoginAgent agent;
  ScriptedProcesses processes;
  MemoryDefaults defaults;

 private:
  std::unique_ptr<app::ServiceSupervisor> supervisor_;
  app::AppModel::Outside outside_;
  std::unique_ptr<app::AppModel> model_;
};

}  // namespace vellacort::testing
