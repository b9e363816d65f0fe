#pragma once
// FakeAlarm is an Alarm that rings only when a test rings it: it records
// the second it was armed for, and `ring` runs the ring the owner gave, as
// the real alarm's thread would once the clock reached that second. No
// thread, no waiting.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Alarm.hpp"

namespace vellacort::service {

class FakeAlarm : public platform::Alarm {
 public:
  void arm(std::int64_t atSeconds, Ring ring) override {
    std::lock_guard lock(mutex_);
    armedAt_ = atSeconds;
    ring_ = std::move(ring);
  }

  void disarm() override {
    std::lock_guard lock(mutex_);
    armedAt_.reset();
    ring_ = nullptr;
  }

  // armedAt is the second the alarm is armed for, nothing when disarmed.
  std::optional<std::int64_t> armedAt() const {
    std::lock_guard lock(mutex_);
    return armedAt_;
  }

  // ring rings the armed alarm once, disarming it first as the real one
  // does; false, ringing nothing, when it is disarmed.
  bool ring() {
    Ring ring;
    {
      std::lock_guard lock(mutex_);
      if (!armedAt_) {
        return false;
      }
      armedAt_.reset();
      ring = std::move(ring_);
      ring_ = nullptr;
    }
    ring();
    return true;
  }

 private:
  mutable std::mutex mutex_;  // guards armedAt_ and ring_
  std::optional<std::int64_t> armedAt_;
  Ring ring_;
};

}  // namespace vellacort::service
