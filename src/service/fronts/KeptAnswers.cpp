/*
 * Holds answers in arrival order and gives each out at most once; keep and take purge stale
 * entries first under one lock, so no timer is needed.
 */
#include "service/fronts/KeptAnswers.hpp"

#include <algorithm>

namespace vellacort::service {

void KeptAnswers::keep(const std::string& id, const std::optional<AgentProcess>& owner, nlohmann::json answer,
                       std::int64_t now) {
  std::lock_guard lock(mutex_);
  dropStale(now);
  // Done before the count, so replacing an answer in a full deque pushes out no other.
  std::erase_if(kept_, [&](const Kept& kept) { return kept.id == id; });
  if (kept_.size() >= kMost) {
    kept_.pop_front();
  }
  kept_.push_back(Kept{id, owner, std::move(answer), now});
}

std::optional<nlohmann::json> KeptAnswers::take(const std::string& id, const std::optional<AgentProcess>& asker,
                                                std::int64_t now) {
  std::lock_guard lock(mutex_);
  dropStale(now);
  // A process that cannot be told apart reaches no one's answer.
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    // Two empty optionals compare equal, so has_value keeps an unknown asker from an ownerless
    // answer.
    return kept.id == id && kept.owner.has_value() && kept.owner == asker;
  });
  if (found == kept_.end()) {
    return std::nullopt;
  }
  nlohmann::json answer = std::move(found->answer);
  kept_.erase(found);
  return answer;
}

std::size_t KeptAnswers::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

void KeptAnswers::dropStale(std::int64_t now) {
  // Kept at 1000, an answer is dropped from 601000 on.
  std::erase_if(kept_, [&](const Kept& kept) { return now - kept.keptAt >= kKeepMillis; });
}

}  // namespace vellacort::service
