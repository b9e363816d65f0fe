/*
 * Supplies the real clock as one shared object, built on first use, that turns the system clock's
 * time into fractional seconds.
 */
#include "phone/Clock.hpp"

#include <chrono>

namespace vellacort::phone {
namespace {

class SystemClock : public Clock {
 public:
  double now() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
  }
};

}  // namespace

Clock::~Clock() = default;

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vellacort::phone
