#pragma once
// Cancellation is how one thread ends another's long wait at once, such as
// a device sign-in that would otherwise sleep between its polls until the
// person approved or the code ran out. The waiting side sleeps through it
// (Sleeper::sleepUnless), and checks it between steps; any thread may
// cancel, once and for good.
// Callable from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellacort::platform {

class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // cancel ends every wait under way and every later one at once.
  void cancel();
  bool cancelled() const;
  // waitFor returns true once `duration` has passed on the monotonic clock,
  // false as soon as the cancellation is cancelled (at once when it
  // already is).
  bool waitFor(std::chrono::milliseconds duration);

 private:
  mutable std::mutex mutex_;  // guards cancelled_
  std::condition_variable changed_;
  bool cancelled_ = false;
};

}  // namespace vellacort::platform
