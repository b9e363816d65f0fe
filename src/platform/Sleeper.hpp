#pragma once
// Sleeper is how a component waits a while on the monotonic clock, such as
// between the polls of a device sign-in. Tests put one in its place that
// moves a fake clock instead of waiting, so a wait of minutes runs in no
// time at all. A wait under a Cancellation ends as soon as it is
// cancelled.
// The system sleeper is stateless and callable from any thread.
#include <chrono>

#include "platform/Cancellation.hpp"

namespace vellacort::platform {

class Sleeper {
 public:
  virtual ~Sleeper();

  // sleep returns once `duration` has passed on the monotonic clock.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // sleepUnless returns true once `duration` has passed, false as soon as
  // `cancellation` is cancelled (at once when it already is).
  virtual bool sleepUnless(std::chrono::milliseconds duration, Cancellation& cancellation) = 0;

  // system is the real sleeper of this machine; it lives for the program.
  static Sleeper& system();
};

}  // namespace vellacort::platform
