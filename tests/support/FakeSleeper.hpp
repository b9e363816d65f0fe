#pragma once
// FakeSleeper waits by moving a FakeClock on instead of sleeping, and keeps
// every wait it was asked for, so a test of polling runs in no time and can
// check the spacing of the polls. A wait under a cancellation already
// cancelled ends at once and is not kept.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Sleeper.hpp"
#include "support/FakeClock.hpp"

namespace vellacort::testing {

class FakeSleeper : public platform::Sleeper {
 public:
  explicit FakeSleeper(service::FakeClock& clock) : clock_(clock) {}

  void sleep(std::chrono::milliseconds duration) override {
    const std::lock_guard lock(mutex_);
    waits_.push_back(duration);
    clock_.advanceMillis(duration.count());
  }

  bool sleepUnless(std::chrono::milliseconds duration, platform::Cancellation& cancellation) override {
    if (cancellation.cancelled()) {
      return false;
    }
    sleep(duration);
    return true;
  }

  // waits gives every wait asked for, in order.
  std::vector<std::chrono::milliseconds> waits() const {
    const std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  service::FakeClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace vellacort::testing
