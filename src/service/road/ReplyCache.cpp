/*
 * Keeps reply bodies in a map and their keys in a queue, both under one mutex, so the front of the
 * queue is the next reply to drop.
 */
#include "service/road/ReplyCache.hpp"

#include <utility>

namespace vellacort::service {

ReplyCache::ReplyCache(std::size_t capacity) : capacity_(capacity) {}

std::optional<std::string> ReplyCache::find(const crypto::Digest& box) const {
  std::lock_guard lock(mutex_);
  const auto found = replies_.find(box);
  if (found == replies_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void ReplyCache::remember(const crypto::Digest& box, std::string body) {
  std::lock_guard lock(mutex_);
  const auto [at, inserted] = replies_.insert_or_assign(box, std::move(body));
  // Only a new key is queued; a second queue place would outlive its reply.
  if (inserted) {
    order_.push_back(box);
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
