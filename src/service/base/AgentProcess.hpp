#pragma once
// AgentProcess names one running process so that a reused process id is
// never taken for the same process: the pid together with the moment that
// process started. The socket server names every peer it accepts this way,
// a brokered request carries the name of the process that asked, and a
// standing approval is bound to it, so only that very process may spend the
// approved credential again, and only while it runs.
//
// A plain value, equal and hashed over both fields. On Linux `startedAt` is
// microseconds since boot (the kernel's start time of the process), which is
// only compared, never shown. `isAlive` asks the system afresh each time and
// is callable from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ProcessInfo.hpp"

namespace vellacort::service {

struct AgentProcess {
  std::int32_t pid = 0;
  std::uint64_t startedAt = 0;

  bool operator==(const AgentProcess&) const = default;

  // of names the process that runs under `pid` now, or nothing when its
  // start time cannot be read (no such process, or it has exited).
  static std::optional<AgentProcess> of(std::int32_t pid,
                                        const platform::ProcessInfo& info = platform::ProcessInfo::system());

  // isAlive is whether this very process still runs: its pid exists and
  // still carries the recorded start time. Never fails.
  bool isAlive(const platform::ProcessInfo& info = platform::ProcessInfo::system()) const;
};

}  // namespace vellacort::service

template <>
struct std::hash<vellacort::service::AgentProcess> {
  std::size_t operator()(const vellacort::service::AgentProcess& process) const noexcept {
    const std::size_t a = std::hash<std::int32_t>{}(process.pid);
    const std::size_t b = std::hash<std::uint64_t>{}(process.startedAt);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
