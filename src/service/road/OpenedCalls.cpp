#include "service/road/OpenedCalls.hpp"

#include <algorithm>

namespace vellacort::service {

OpenedCalls::OpenedCalls(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

bool OpenedCalls::first(std::string_view encapsulation) {
  const crypto::Digest digest = crypto::Sha256::hash(crypto::bytesOf(encapsulation));
  std::lock_guard lock(mutex_);
  if (!seen_.insert(digest).second) {
    return false;
  }
  order_.push_back(digest);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

std::size_t OpenedCalls::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace vellacort::service
