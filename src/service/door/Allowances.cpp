/*
 * Keeps open allowances in a map by request id and hands out copies of their values while they
 * last. A grant enters through open, is spent through use, and leaves by replacement, a sweep or
 * one of the end calls. Those share one order: under the mutex the entry is moved out of the map
 * and the alarm set again, then the lock is released and finish zeroes the value and tells the
 * hook. Because an entry leaves the map under the lock, two threads ending it at once cannot both
 * finish it.
 */
#include "service/door/Allowances.hpp"

#include <algorithm>
#include <utility>

#include "crypto/VectorRegisters.hpp"

namespace vellacort::service {

namespace {

// kAllowanceAlarmThread names the thread that ends allowances nobody asks for.
constexpr const char* kAllowanceAlarmThread = "vellacort.allow";

}  // namespace

std::int64_t Allowance::secondsLeft(const platform::Clock& clock) const {
  return std::max<std::int64_t>(endsAt - clock.bootSeconds(), 0);
}

nlohmann::json Allowance::asDictionary(const platform::Clock& clock) const {
  return {{"request_id", requestID},
          {"name", name},
          {"client", client},
          {"opened_at", openedAt},
          {"until", until},
          {"seconds_left", secondsLeft(clock)},
          {"uses", uses}};
}

// ownAlarm_ is declared before alarm_ and so is built first; swapping the two members would make
// alarm_ read an unbuilt pointer.
Allowances::Allowances(const platform::Clock& clock, platform::Alarm* alarm)
    : clock_(clock),
      ownAlarm_(alarm != nullptr ? nullptr : platform::Alarm::onThread(clock, kAllowanceAlarmThread)),
      alarm_(alarm != nullptr ? alarm : ownAlarm_.get()),
      alive_([](const AgentProcess& process) { return process.isAlive(); }) {}

Allowances::~Allowances() {
  {
    // With alarm_ cleared, rearmLocked does nothing, so a sweep still running cannot arm it again.
    // The lock is let go before the alarm is destroyed, since that sweep needs the mutex to
    // finish.
    std::lock_guard lock(mutex_);
    alarm_->disarm();
    alarm_ = nullptr;
  }
  // Stopping an alarm of its own waits for a sweep it has under way.
  ownAlarm_.reset();
  std::map<std::string, Allowance> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(open_);
  }
  for (auto& [id, allowance] : left) {
    allowance.held->scrub();
  }
}

void Allowances::setEnded(EndedHook hook) {
  std::lock_guard lock(mutex_);
  ended_ = std::move(hook);
}

void Allowances::setAlive(AliveTest alive) {
  std::lock_guard lock(mutex_);
  alive_ = std::move(alive);
}

// The caller must hold mutex_, and calls this after changing open_, because the earliest end may
// have changed.
void Allowances::rearmLocked() {
  if (alarm_ == nullptr) {
    return;
  }
  if (open_.empty()) {
    alarm_->disarm();
    return;
  }
  const auto earliest = std::min_element(
      open_.begin(), open_.end(), [](const auto& a, const auto& b) { return a.second.endsAt < b.second.endsAt; });
  // At boot second 100 the next look is due at 102: an allowance ending at 101 arms the alarm for
  // 101, one ending at 3700 arms it for 102.
  const std::int64_t look = clock_.bootSeconds() + kAgentLook;
  alarm_->arm(std::min(earliest->second.endsAt, look), [this] { sweep(); });
}

// Must be called without mutex_ held, since it locks that mutex itself to copy the hook. The
// entries must already be out of open_.
void Allowances::finish(const std::vector<Allowance>& ended, const std::string& why) {
  if (ended.empty()) {
    return;
  }
  EndedHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = ended_;
  }
  for (const auto& allowance : ended) {
    // Zeroing comes before the hook and does not depend on one being set.
    allowance.held->scrub();
    if (hook) {
      hook(allowance, why);
    }
  }
}

std::optional<Allowance> Allowances::open(const std::string& requestID, const std::string& name,
                                          const std::string& kind, std::span<const std::uint8_t> value,
                                          const std::string& deviceID, const std::string& client,
                                          const AgentProcess& agent, std::int64_t seconds, const std::string& record) {
  if (seconds < 1) {
    return std::nullopt;
  }
  const std::int64_t now = clock_.nowSeconds();
  // A grant of 7200 seconds is cut to 3600. The same window is added to both clocks, so until and
  // endsAt start out in step.
  const std::int64_t window = std::min(seconds, kLongest);
  Allowance fresh{requestID,
                  name,
                  kind,
                  deviceID,
                  record,
                  client,
                  agent,
                  now,
                  now + window,
                  clock_.bootSeconds() + window,
                  0,
                  std::make_shared<crypto::Held>(value)};
  // The copy leaves pieces of the value in vector registers, and arming
  // below may start the alarm's thread with this one's registers.
  crypto::VectorRegisters::wipe();
  std::vector<Allowance> replaced;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      // An entry already under this request id is replaced as well, so its
      // end is told rather than silently overwritten.
      if ((it->second.name == name && it->second.agent == agent) || it->first == requestID) {
        replaced.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    // emplace would leave an existing key untouched; the loop above has removed this id, so the
    // insertion takes place.
    open_.emplace(requestID, fresh);
    rearmLocked();
  }
  finish(replaced, "replaced");
  return fresh;
}

std::optional<Allowances::Use> Allowances::use(const std::string& name, const AgentProcess& agent) {
  // sweep takes mutex_ itself, so it has to run before the lock below.
  sweep();
  std::lock_guard lock(mutex_);
  for (auto& [id, allowance] : open_) {
    // open leaves at most one entry per name and process, so the first match settles the answer.
    if (allowance.name != name || allowance.agent != agent) {
      continue;
    }
    // The sweep ran before the lock was taken; time has moved since, so the
    // window is checked again where nothing can change it.
    if (allowance.endsAt <= clock_.bootSeconds()) {
      return std::nullopt;
    }
    auto value = allowance.held->data();
    if (!value) {
      return std::nullopt;
    }
    // Counted only once a value is in hand, so a refused call leaves uses as it was.
    ++allowance.uses;
    return Use{std::move(*value), allowance.kind, allowance.deviceID, allowance.requestID, allowance.record};
  }
  return std::nullopt;
}

// Works in three steps: copy the table under the lock, judge the copies without it, then lock
// again to remove those marked. The table may change between the steps.
void Allowances::sweep() {
  const std::int64_t now = clock_.bootSeconds();
  std::vector<Allowance> snapshot;
  AliveTest alive;
  {
    std::lock_guard lock(mutex_);
    snapshot.reserve(open_.size());
    for (const auto& [id, allowance] : open_) {
      snapshot.push_back(allowance);
    }
    alive = alive_;
  }
  std::vector<Allowance> expired;
  std::vector<Allowance> gone;
  for (auto& allowance : snapshot) {
    // The window is tested first, so an allowance that is both past its end and without its agent
    // is reported as "expired".
    if (allowance.endsAt <= now) {
      expired.push_back(std::move(allowance));
    } else if (!alive(allowance.agent)) {
      gone.push_back(std::move(allowance));
    }
  }
  // Remove only what is still the same allowance; one that something else
  // ended meanwhile is skipped, so none is ended twice.
  auto take = [this](std::vector<Allowance>& marked) {
    std::vector<Allowance> removed;
    for (auto& allowance : marked) {
      auto it = open_.find(allowance.requestID);
      // The buffer's address serves as identity: an allowance reopened under the same id has a new
      // one. The marked copy keeps the old buffer alive, so its address cannot be reused
      // meanwhile.
      if (it != open_.end() && it->second.held == allowance.held) {
        // Takes the table's entry rather than the snapshot, so uses counted since then reach the
        // hook.
        removed.push_back(std::move(it->second));
        open_.erase(it);
      }
    }
    return removed;
  };
  std::vector<Allowance> endedExpired;
  std::vector<Allowance> endedGone;
  {
    std::lock_guard lock(mutex_);
    endedExpired = take(expired);
    endedGone = take(gone);
    // Also when nothing ended: the alarm that rang this sweep is spent, and
    // the next look at the agents is due from now.
    rearmLocked();
  }
  finish(endedExpired, "expired");
  finish(endedGone, "session");
}

std::optional<Allowance> Allowances::end(const std::string& requestID, const std::string& why) {
  std::optional<Allowance> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(requestID);
    if (it == open_.end()) {
      return std::nullopt;
    }
    removed = std::move(it->second);
    open_.erase(it);
    rearmLocked();
  }
  // The list holds a copy that shares the buffer, so the allowance returned below is already
  // zeroed too.
  finish({*removed}, why);
  return removed;
}

std::vector<Allowance> Allowances::endFrom(const std::string& deviceID, const std::string& why) {
  std::vector<Allowance> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.deviceID == deviceID) {
        ended.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    rearmLocked();
  }
  finish(ended, why);
  return ended;
}

std::vector<Allowance> Allowances::endAll(const std::string& why) {
  std::map<std::string, Allowance> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(open_);
    // The table is empty by now, so this disarms the alarm.
    rearmLocked();
  }
  std::vector<Allowance> ended;
  ended.reserve(taken.size());
  for (auto& [id, allowance] : taken) {
    ended.push_back(std::move(allowance));
  }
  finish(ended, why);
  return ended;
}

std::vector<Allowance> Allowances::all() {
  sweep();
  std::vector<Allowance> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(open_.size());
    for (const auto& [id, allowance] : open_) {
      out.push_back(allowance);
    }
  }
  // The map runs in request id order, and the stable sort keeps that order among allowances opened
  // in the same second.
  std::stable_sort(out.begin(), out.end(),
                   [](const Allowance& a, const Allowance& b) { return a.openedAt < b.openedAt; });
  return out;
}

std::size_t Allowances::count() {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace vellacort::service
