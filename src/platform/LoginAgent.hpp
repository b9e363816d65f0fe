#pragma once
// LoginAgent is the login agent that keeps the service running for the
// person: on this system a systemd user unit, "vellacort.service", that the
// user manager starts at login. The app registers it, asks whether it is
// registered, registers it again and restarts it; where no user manager
// runs, registering fails at once and the app runs the service as its own
// child instead. Tests put a scripted agent in its place.
#include <optional>
#include <string>

namespace vellacort::platform {

class LoginAgent {
 public:
  virtual ~LoginAgent();

  // isRegistered is true when the unit file and its link from the user
  // manager's default target both exist.
  virtual bool isRegistered() = 0;

  // enroll writes the unit, reloads the user manager and enables and starts
  // the unit. Nothing on success; otherwise the system's description of
  // what failed, in a sentence to show.
  virtual std::optional<std::string> enroll() = 0;

  // withdraw stops and disables the unit and removes its file; a failure is
  // ignored.
  virtual void withdraw() = 0;

  // restart asks the user manager to restart the unit and waits for the
  // request to finish; a failure is ignored.
  virtual void restart() = 0;
};

}  // namespace vellacort::platform
