#include "platform/Clock.hpp"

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
};

}  // namespace

Clock::~Clock() = default;

std::int64_t Clock::nowSeconds() const {
  const std::int64_t millis = nowMillis();
  // Round towards minus infinity so a time just before the epoch is -1, not 0.
  return millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
}

double Clock::now() const { return static_cast<double>(nowMillis()) / 1000.0; }

std::int64_t Clock::steadyMillis() const { return nowMillis(); }

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace vellacort::platform
