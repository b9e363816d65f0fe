/*
 * Implements the real sleeper, leaving a cancellable wait to the Cancellation itself.
 */
#include "platform/Sleeper.hpp"

#include <thread>

namespace vellacort::platform {
namespace {

class SystemSleeper : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool sleepUnless(std::chrono::milliseconds duration, Cancellation& cancellation) override {
    return cancellation.waitFor(duration);
  }
};

}  // namespace

Sleeper::~Sleeper() = default;

Sleeper& Sleeper::system() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race.
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace vellacort::platform
