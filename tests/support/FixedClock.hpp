#pragma once
// FixedClock always tells the one time it was given, to the fraction of a
// second: for the phone's tests, which judge a request's window at exact
// instants (one just before the end, one past any clock's range).
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/Clock.hpp"

namespace vellacort::phone {

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(double seconds) : seconds_(seconds) {}
  double now() const override { return seconds_; }
  // nowMillis holds a time past the 64-bit range at its end, as a clock
  // that can be set to 1e300 must.
  std::int64_t nowMillis() const override {
    const double millis = std::floor(seconds_ * 1000.0);
    constexpr double kEnd = 9.2e18;
    if (millis >= kEnd) {
      return std::numeric_limits<std::int64_t>::max();
    }
    if (millis <= -kEnd) {
      return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(millis);
  }

 private:
  double seconds_;
};

}  // namespace vellacort::phone
