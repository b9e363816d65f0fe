#pragma once
// pollUntil waits on a condition another process makes true (a window shown,
// a file written, a service answering): it looks again every 50 ms until
// `done` holds or `limit` has passed, and says whether it held. It never
// waits longer than the condition takes.
#include <chrono>
#include <thread>

namespace vellacort::testing {

template <typename Done>
bool pollUntil(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace vellacort::testing
