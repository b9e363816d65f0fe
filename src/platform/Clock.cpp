#include "platform/Clock.hpp"

#include <time.h>

#include <chrono>

namespace vellacort::platform {

namespace {

// SystemClock reads the wall clock for stamps and the steady clock for
// durations, so a wall-clock step never makes a measured wait negative.
class SystemClock final : public Clock {
 public:
  std::int64_t nowSeconds() const override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t nowMillis() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t steadyMillis() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  std::int64_t bootMillis() const override {
    timespec at{};
    // CLOCK_BOOTTIME cannot fail on any kernel this runs on; the steady
    // clock stands in should it ever.
    if (::clock_gettime(CLOCK_BOOTTIME, &at) != 0) {
      return steadyMillis();
    }
    return static_cast<std::int64_t>(at.tv_sec) * 1000 + at.tv_nsec / 1'000'000;
  }
};

// wholeSeconds rounds towards minus infinity, so a time just before the
// epoch is -1, not 0.
std::int64_t wholeSeconds(std::int64_t millis) { return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000); }

}  // namespace

Clock::~Clock() = default;

std::int64_t Clock::nowSeconds() const { return wholeSeconds(nowMillis()); }

double Clock::now() const { return static_cast<double>(nowMillis()) / 1000.0; }

std::int64_t Clock::steadyMillis() const { return nowMillis(); }

std::int64_t Clock::bootMillis() const { return steadyMillis(); }

std::int64_t Clock::bootSeconds() const { return wholeSeconds(bootMillis()); }

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace vellacort::platform
