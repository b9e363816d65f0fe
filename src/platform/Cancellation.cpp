/*
 * A mutex-guarded flag and a condition variable let cancel cut short other threads' timed waits.
 */
#include "platform/Cancellation.hpp"

namespace vellacort::platform {

void Cancellation::cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool Cancellation::cancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Cancellation::waitFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups and catches an earlier cancel.
  return !changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

}  // namespace vellacort::platform
