#pragma once
// SystemdUserUnit is the login agent on this system: the user unit
// "vellacort.service" in the user manager's unit folder
// ($XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user), started at
// login through the default target. Registering writes the unit and asks
// `systemctl --user` to reload and to enable and start it; unregistering
// disables and stops it and removes the file; it counts as registered while
// the unit file and its link from default.target.wants both exist. Where no
// user manager runs (a container, a session without systemd) registering
// fails at once, so the app runs the service as its own child. Every
// systemctl call goes through Processes, with the user manager's runtime
// folder named in its environment. Used on the app's main thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/LoginAgent.hpp"
#include "platform/Processes.hpp"
#include "platform/UserDirs.hpp"

namespace vellacort::platform {

class SystemdUserUnit final : public LoginAgent {
 public:
  static constexpr const char* kUnitName = "vellacort.service";
  // kNoUserManager is what registering says where no user manager runs.
  static constexpr const char* kNoUserManager = "no systemd user manager runs for this account";
  // kUnnamable is what registering says when the service program's path
  // cannot be written into a unit: not absolute, or holding a control
  // character, a quote or a backslash, which systemd refuses in a path.
  static constexpr const char* kUnnamable = "the service program's path cannot be named in a systemd unit";

  struct Places {
    // units is the user manager's unit folder.
    std::filesystem::path units;
    // runtime is the user manager's runtime folder; it runs when
    // "<runtime>/systemd/private" exists.
    std::filesystem::path runtime;
  };

  // The unit starts `serviceProgram` (an absolute path) with "serve
  // --quiet"; `processes` outlives the unit.
  SystemdUserUnit(Processes& processes, Places places, std::string serviceProgram);

  // places finds the unit and runtime folders from `environment`.
  static Places places(const UserDirs::Environment& environment);

  // kStopTimeout bounds how long the user manager waits for a stopping
  // service to end before it kills it, and for the killed one to go.
  static constexpr std::chrono::seconds kStopTimeout{10};

  // unitText is the unit that starts `serviceProgram`, or nothing when its
  // path cannot be written into one.
  static std::optional<std::string> unitText(const std::string& serviceProgram);

  bool isRegistered() override;
  std::optional<std::string> enroll() override;
  void withdraw() override;
  void restart() override;

 private:
  std::filesystem::path unitFile() const { return places_.units / kUnitName; }
  std::filesystem::path wantsLink() const { return places_.units / "default.target.wants" / kUnitName; }
  // systemctl runs `systemctl --user <arguments>` and gives nothing on
  // success, else what went wrong in a sentence.
  std::optional<std::string> systemctl(const std::vector<std::string>& arguments);
  void removeUnit();

  Processes& processes_;
  Places places_;
  std::string serviceProgram_;
};

}  // namespace vellacort::platform
