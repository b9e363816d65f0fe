#pragma once
// ProcessInfo answers two questions about another process on this machine:
// when it started and which executable it runs. The socket server asks both
// of every peer it accepts, and a standing approval asks the start time again
// to learn whether the very process it was granted to still runs: a pid the
// kernel has handed to a newer process carries a later start time.
//
// On Linux the start time is field 22 of /proc/<pid>/stat (clock ticks since
// boot), kept as microseconds since boot, and the executable is the target of
// /proc/<pid>/exe. The system source is stateless and callable from any
// thread; tests replace it with their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellacort::platform {

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;

  // startTime is when process `pid` started, in microseconds since boot, or
  // nothing when no such process runs: the pid is below 1, it does not
  // exist, its facts cannot be read, or it has exited and only waits to be
  // reaped (a zombie runs nothing and can spend nothing).
  virtual std::optional<std::uint64_t> startTime(std::int32_t pid) const = 0;

  // executablePath is the absolute path of the executable that process
  // `pid` runs, without the " (deleted)" the kernel adds once the file was
  // removed or replaced, or nothing when it cannot be read.
  virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;

  // system reads the running kernel's /proc; it lives for the program.
  static const ProcessInfo& system();

  // startTimeFromStat reads the start time out of the text of a
  // /proc/<pid>/stat file, given the kernel's clock ticks per second. It
  // gives nothing when the text is malformed or the process is a zombie or
  // dead. The command name may hold spaces and parentheses, so fields are
  // counted from the last ")".
  static std::optional<std::uint64_t> startTimeFromStat(std::string_view stat, std::uint64_t ticksPerSecond);
};

}  // namespace vellacort::platform
