#pragma once
// FakeClock is a Clock that only moves when a test moves it: set it to a
// time, advance it by a duration. Safe to read from other threads while a
// test moves it.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/Clock.hpp"

namespace vellacort::service {

class FakeClock : public platform::Clock {
 public:
  // 2023-11-14T22:13:20Z: a round, recent time so stamps look real.
  static constexpr std::int64_t kStartMillis = 1'700'000'000'000;
  static constexpr std::int64_t kStartSeconds = kStartMillis / 1000;

  explicit FakeClock(std::int64_t millis = kStartMillis) : millis_(millis) {}

  std::int64_t nowMillis() const override { return millis_.load(); }

  // set moves the clock to `seconds` since the epoch.
  void set(double seconds) { millis_.store(static_cast<std::int64_t>(std::llround(seconds * 1000.0))); }
  void setMillis(std::int64_t millis) { millis_.store(millis); }
  // advance moves the clock forward by `seconds` (back when negative).
  void advance(double seconds) { millis_.fetch_add(static_cast<std::int64_t>(std::llround(seconds * 1000.0))); }
  void advanceMillis(std::int64_t millis) { millis_.fetch_add(millis); }

 private:
  std::atomic<std::int64_t> millis_;
};

}  // namespace vellacort::service
