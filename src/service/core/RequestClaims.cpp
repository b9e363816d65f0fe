/*
 * Keeps claims apart per request id through one shared set of held ids.
 */
#include "service/core/RequestClaims.hpp"

namespace vellacort::service {

RequestClaims::Claim::~Claim() { owner_.release(id_); }

RequestClaims::Claim RequestClaims::claim(const std::string& requestID) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_.contains(requestID); });
  held_.insert(requestID);
  return Claim(*this, requestID);
}

void RequestClaims::release(const std::string& requestID) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(requestID);
  }
  // Waiters for different ids share this condition, so waking just one could pick the wrong one.
  released_.notify_all();
}

}  // namespace vellacort::service
