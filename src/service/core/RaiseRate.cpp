#include "service/core/RaiseRate.hpp"

#include <algorithm>

#include "service/base/ServiceError.hpp"

namespace vellacort::service {

RaiseRate::RaiseRate(const platform::Clock& clock) : clock_(clock) {}

void RaiseRate::take(const std::optional<AgentProcess>& agent) {
  if (!agent) {
    return;
  }
  const std::int64_t now = clock_.bootMillis();
  std::lock_guard lock(mutex_);
  if (fullAt_.size() >= kPruneAt) {
    std::erase_if(fullAt_, [now](const auto& entry) { return entry.second <= now; });
  }
  // A bucket is full again at fullAt; the raises it has spent are what
  // lies between now and then, one per kCost.
  const auto found = fullAt_.find(*agent);
  const std::int64_t fullAt = found == fullAt_.end() ? now : std::max(found->second, now);
  if (fullAt - now + kCost > kBurst * kCost) {
    throw ServiceError::refused(kSentence);
  }
  fullAt_[*agent] = fullAt + kCost;
}

}  // namespace vellacort::service
