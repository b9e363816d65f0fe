#include "service/road/ReplyCache.hpp"

#include <utility>

namespace vellacort::service {

ReplyCache::ReplyCache(std::size_t capacity) : capacity_(capacity) {}

std::optional<std::string> ReplyCache::find(const std::string& callID) const {
  std::lock_guard lock(mutex_);
  const auto found = replies_.find(callID);
  if (found == replies_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void ReplyCache::remember(const std::string& callID, std::string body) {
  std::lock_guard lock(mutex_);
  const auto [at, inserted] = replies_.insert_or_assign(callID, std::move(body));
  if (inserted) {
    order_.push_back(callID);
  }
  while (order_.size() > capacity_) {
    replies_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t ReplyCache::size() const {
  std::lock_guard lock(mutex_);
  return replies_.size();
}

}  // namespace vellacort::service
