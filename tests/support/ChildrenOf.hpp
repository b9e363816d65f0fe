#pragma once
// childrenOf lists the processes `pid` started that are still its own, from
// every one of its threads (a program may start its children from any).
#include <sys/types.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/ProcText.hpp"

namespace vellacort::testing {

inline std::vector<std::string> childrenOf(pid_t pid) {
  std::vector<std::string> children;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
    std::istringstream list(procText((task.path() / "children").string()));
    for (std::string child; list >> child;) {
      children.push_back(child);
    }
  }
  return children;
}

}  // namespace vellacort::testing
