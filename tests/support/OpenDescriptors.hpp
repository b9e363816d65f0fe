#pragma once
// openDescriptors counts the files this process holds open, so a test can
// tell that a failed step left none behind.
#include <cstddef>
#include <filesystem>

namespace vellacort::testing {

inline std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace vellacort::testing
