#pragma once
// RaiseRate limits how fast one agent process may raise requests: each
// process has a bucket of kBurst raises, refilled at kPerSecond, and a
// raise that finds its bucket empty is refused before any work is spent on
// it. Every raise leaves a record the store keeps for the grace and an hour
// and journal lines, so a process raising and cancelling as fast as the
// socket answers must not make them grow at its pace. A person answers at
// most a request or two a second, and an agent at work raises a handful
// at once (or one per brokered call under a standing approval), so the
// bucket is far above what either asks of it.
//
// A raise of no known process is not limited here: the store's caps still
// bound it. Buckets are read on the clock's steady time, so tests move it
// by hand. Only buckets that are not full are kept, so the table holds at
// most the processes that raised in the last kBurst / kPerSecond seconds.
//
// Any thread may call; one lock guards the table for the whole call.
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/Clock.hpp"
#include "service/base/AgentProcess.hpp"

namespace vellacort::service {

class RaiseRate {
 public:
  static constexpr std::int64_t kBurst = 120;
  static constexpr std::int64_t kPerSecond = 2;
  // kSentence is what a raise over the rate is told.
  static constexpr const char* kSentence =
      "this agent is raising requests faster than the phone can follow \u2014 wait a few seconds and ask again";

  // RaiseRate reads `clock`, which must outlive it.
  explicit RaiseRate(const platform::Clock& clock = platform::Clock::system());
  RaiseRate(const RaiseRate&) = delete;
  RaiseRate& operator=(const RaiseRate&) = delete;

  // take spends one raise of `agent`, or throws ServiceError::refused with
  // kSentence when its bucket is empty (then nothing is spent).
  void take(const std::optional<AgentProcess>& agent);

 private:
  // kCost: milliseconds of refill one raise costs.
  static constexpr std::int64_t kCost = 1000 / kPerSecond;
  // kPruneAt: table size past which full buckets are dropped.
  static constexpr std::size_t kPruneAt = 256;

  const platform::Clock& clock_;
  std::mutex mutex_;  // guards fullAt_
  // The steady millisecond at which each process's bucket is full again;
  // a process with no entry has a full bucket.
  std::unordered_map<AgentProcess, std::int64_t> fullAt_;
};

}  // namespace vellacort::service
