#pragma once
// allStopped tells whether every thread of the process `pid` has stopped.
// A SIGSTOP is only sent when kill returns: on a busy machine a thread may
// still run a little (take a lock, write a line) before it stops, so a test
// that means "the process holds still" waits for this first.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/ProcText.hpp"

namespace vellacort::testing {

inline bool allStopped(pid_t pid) {
  std::error_code error;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string stat = procText(task.path().string() + "/stat");
    // The state follows the name, which is in parentheses and may hold
    // blanks of its own.
    const auto name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') {
      return false;
    }
    any = true;
  }
  return any && !error;
}

}  // namespace vellacort::testing
