#pragma once
// KeptAnswers holds the upstream answers of brokered calls that went out
// but never reached their agent: the connection that asked for the call
// was gone when its answer was written. The call cannot be taken back and
// must not be made twice, so its answer waits here for the agent's next
// "poll" of the request, which gets it once.
//
// Bounded three ways: at most kMost answers (the oldest goes first), each
// for at most kKeepMillis, and each no longer than the one reply line it
// was to be (the broker already caps the body). An answer is given only to
// the process that raised its request; once given or past its time it is
// dropped. One mutex guards the answers; it is a leaf.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/base/AgentProcess.hpp"

namespace vellacort::service {

class KeptAnswers {
 public:
  // The most answers kept at once.
  static constexpr std::size_t kMost = 16;
  // How long an answer waits for its poll: long enough for an agent to
  // come back after a timeout, short enough that a body left unasked for
  // does not linger.
  static constexpr std::int64_t kKeepMillis = 10 * 60 * 1000;

  // keep keeps `answer`, the perform reply of request `id` raised by
  // `owner`, at steady time `now`; a later answer for the same id
  // replaces it.
  void keep(const std::string& id, const std::optional<AgentProcess>& owner, nlohmann::json answer, std::int64_t now);
  // take gives the answer of `id` once to its owner, while it is fresh,
  // and drops it; otherwise nothing.
  std::optional<nlohmann::json> take(const std::string& id, const std::optional<AgentProcess>& asker, std::int64_t now);
  // size is how many answers are held, stale ones included until the next
  // keep or take.
  std::size_t size() const;

 private:
  struct Kept {
    std::string id;
    std::optional<AgentProcess> owner;
    nlohmann::json answer;
    std::int64_t keptAt = 0;
  };

  void dropStale(std::int64_t now);

  mutable std::mutex mutex_;
  std::deque<Kept> kept_;  // oldest first
};

}  // namespace vellacort::service
