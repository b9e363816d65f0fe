#pragma once
// Asker names who reaches for a request after it was raised: a connection
// of the socket with the process the socket measured it to be, or the
// service's own code (the administrator, never a connection). A request
// belongs to the process that raised it: only a connection of that very
// process (same pid and start time) may poll, redeem, perform or cancel
// it, whatever role its hello named, and to anyone else it is an unknown
// request. Any process of the user may say hello as "admin", so otherwise
// any local agent could perform another agent's approved call and read its
// answer.
// A plain value; callable from any thread.
#include <optional>

#include "service/base/AgentProcess.hpp"
#include "service/core/Store.hpp"

namespace vellacort::service {

struct Asker {
  bool admin = false;
  std::optional<AgentProcess> process;  // the agent's process; none when it could not be read

  // administrator is the service's own code, which may reach every
  // request; the socket never acts as it.
  static Asker administrator() { return Asker{true, std::nullopt}; }
  // agent is an agent connection of `process`.
  static Asker agent(std::optional<AgentProcess> process) { return Asker{false, process}; }

  // mayReach is whether this asker may see and act on `request`: an admin
  // always; an agent only when the request was raised by a known process
  // and that process is the agent's own. A request whose raiser is unknown
  // belongs to no agent.
  bool mayReach(const StoredRequest& request) const;
};

}  // namespace vellacort::service
