#include "service/client/Withdrawal.hpp"

namespace vellacort::service {

bool Withdrawal::raised(const std::string& requestID) {
  {
    std::lock_guard lock(mutex_);
    requestID_ = requestID;
    if (!withdrawn_) {
      return true;
    }
  }
  // Withdrawn while the request was being raised: the withdrawal could not
  // name it then, so the cancel falls to this side.
  cancel(requestID);
  return false;
}

bool Withdrawal::commit() {
  std::lock_guard lock(mutex_);
  if (withdrawn_) {
    return false;
  }
  committed_ = true;
  return true;
}

void Withdrawal::withdraw() {
  std::optional<std::string> target;
  {
    std::lock_guard lock(mutex_);
    if (withdrawn_) {
      return;
    }
    withdrawn_ = true;
    if (!committed_) {
      target = requestID_;
    }
  }
  if (target) {
    cancel(*target);
  }
}

bool Withdrawal::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

bool Withdrawal::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

void Withdrawal::cancel(const std::string& requestID) const {
  if (!cancel_) {
    return;
  }
  try {
    cancel_(requestID);
  } catch (...) {
    // A cancel that cannot be sent leaves the request to its expiry; the
    // call has stopped either way, and no thread may die of it.
  }
}

}  // namespace vellacort::service
