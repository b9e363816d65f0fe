#pragma once
// DemoWorld is the screenshot mode's stand-in for everything outside one
// model: an in-process service that answers each admin op from a table of
// demo replies (no socket is opened, no running service is asked), a login
// agent that only says whether it is registered and never registers, a
// supervisor that runs no program (it starts no service), user defaults
// kept in memory, a clock moved by hand and a scheduler whose
// ticks run only when asked. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/AdminLink.hpp"
#include "app/core/AppModel.hpp"
#include "app/core/Scheduler.hpp"
#include "app/core/ServiceSupervisor.hpp"
#include "platform/Clock.hpp"
#include "platform/LoginAgent.hpp"
#include "platform/UserDefaults.hpp"

namespace vellacort::app {

class DemoWorld {
 public:
  explicit DemoWorld(std::int64_t now);
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  // replies answer an op by its name; an op without one gets {"ok": true}.
  std::map<std::string, nlohmann::json> replies;
  // installed says whether the login agent reads as registered.
  bool installed = true;

  // model is the world's model, made on first use; it is never started
  // unless `tick` is called.
  AppModel& model();
  // tick runs the model's 2-second round once (its refresh, the pairing
  // and the test request), starting its ticker first.
  void tick();
  // moveTo sets the clock to `seconds` since the epoch.
  void moveTo(std::int64_t seconds);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<AppModel> model_;
};

}  // namespace vellacort::app
