/*
 * Keeps subscribers in a token-ordered map and calls them from a snapshot, so no sink ever runs
 * under the mutex.
 */
#include "service/base/Events.hpp"

#include <vector>

namespace vellacort::service {

std::int64_t Events::subscribe(Sink sink) {
  auto held = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(mutex_);
  const std::int64_t token = next_++;
  sinks_.emplace(token, std::move(held));
  return token;
}

void Events::unsubscribe(std::int64_t token) {
  std::lock_guard lock(mutex_);
  sinks_.erase(token);
}

void Events::emit(const nlohmann::json& event) const {
  std::vector<std::shared_ptr<const Sink>> copy;
  {
    std::lock_guard lock(mutex_);
    copy.reserve(sinks_.size());
    for (const auto& [token, sink] : sinks_) {
      copy.push_back(sink);
    }
  }
  // Each shared_ptr in the snapshot keeps its sink alive even if it is unsubscribed meanwhile, by
  // another thread or by a sink called here.
  for (const auto& sink : copy) {
    try {
      if (*sink) {
        (*sink)(event);
      }
    } catch (...) {
      // One subscriber's failure (a closed socket) is its own business.
    }
  }
}

}  // namespace vellacort::service
