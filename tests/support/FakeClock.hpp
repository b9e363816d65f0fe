#pragma once
// FakeClock is a Clock that only moves when a test moves it: set it to a
// time, advance it by a duration. Setting and advancing let that much time
// pass on both the wall clock and the boot clock; stepWall moves the wall
// clock alone, as NTP or a person setting the time does. The boot clock
// starts at the wall clock's reading, so the two agree until a step. Safe
// to read from other threads while a test moves it.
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

  explicit FakeClock(std::int64_t millis = kStartMillis) : millis_(millis), boot_(millis) {}

  std::int64_t nowMillis() const override { return millis_.load(); }
  std::int64_t bootMillis() const override { return boot_.load(); }

  // set moves the clock to `seconds` since the epoch.
  void set(double seconds) { setMillis(static_cast<std::int64_t>(std::llround(seconds * 1000.0))); }
  // The step is taken modulo 2^64, as the atomic's own addition is, so a
  // test may set the clock to either end of its range.
  void setMillis(std::int64_t millis) {
    const auto before = static_cast<std::uint64_t>(millis_.exchange(millis));
    boot_.fetch_add(static_cast<std::int64_t>(static_cast<std::uint64_t>(millis) - before));
  }
  // advance moves the clock forward by `seconds` (back when negative).
  void advance(double seconds) { advanceMillis(static_cast<std::int64_t>(std::llround(seconds * 1000.0))); }
  void advanceMillis(std::int64_t millis) {
    millis_.fetch_add(millis);
    boot_.fetch_add(millis);
  }
  // stepWall moves the wall clock alone by `seconds` (back when negative):
  // no time passes for the windows the service enforces.
  void stepWall(double seconds) { millis_.fetch_add(static_cast<std::int64_t>(std::llround(seconds * 1000.0))); }

 private:
  std::atomic<std::int64_t> millis_;
  std::atomic<std::int64_t> boot_;
};

}  // namespace vellacort::service
