/*
 * Pairs a pid with its start time, then reads that time afresh to tell the same process from a
 * later one reusing the pid.
 */
#include "service/base/AgentProcess.hpp"

namespace vellacort::service {

std::optional<AgentProcess> AgentProcess::of(std::int32_t pid, const platform::ProcessInfo& info) {
  auto started = info.startTime(pid);
  if (!started) {
    return std::nullopt;
  }
  return AgentProcess{pid, *started};
}

bool AgentProcess::isAlive(const platform::ProcessInfo& info) const {
  auto started = info.startTime(pid);
  return started.has_value() && *started == startedAt;
}

}  // namespace vellacort::service
