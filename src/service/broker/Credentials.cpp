/*
 * Keeps secret values by request id until they are taken, discarded, replaced or out of time, and
 * scrubs the held bytes on each of those ways out. Entries live in byRequest_ under mutex_, and a
 * single alarm is set for the earliest end; when it rings, sweep removes what has expired and sets
 * it again. Lookups sweep first, so they do not depend on the alarm having rung in time. Removed
 * entries are moved out under the lock and scrubbed after it is released.
 */
#include "service/broker/Credentials.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "crypto/VectorRegisters.hpp"
#include "kit/SaturatingSum.hpp"

namespace vellacort::service {

// --- Credentials ---

namespace {

// kAlarmThread names the thread that wipes values nobody collected.
constexpr const char* kAlarmThread = "vellacort.wipe";

}  // namespace

Credentials::Credentials(std::int64_t ceilingSeconds, const platform::Clock& clock, platform::Alarm* alarm)
    : clock_(clock),
      ceiling_(ceilingSeconds),
      ownAlarm_(alarm != nullptr ? nullptr : platform::Alarm::onThread(clock, kAlarmThread)),
      alarm_(alarm != nullptr ? alarm : ownAlarm_.get()) {}

Credentials::~Credentials() {
  {
    std::lock_guard lock(mutex_);
    alarm_->disarm();
    // From here rearmLocked does nothing, so neither a sweep still running nor the scrubAll below
    // can arm the alarm again.
    alarm_ = nullptr;
  }
  // Stopping an alarm of its own waits for a sweep it has under way.
  ownAlarm_.reset();
  scrubAll();
}

// The caller holds mutex_ and calls this after removing entries, since the earliest end may have
// changed. With nothing held, the alarm is disarmed.
void Credentials::rearmLocked() {
  if (alarm_ == nullptr) {
    return;
  }
  if (byRequest_.empty()) {
    alarm_->disarm();
    return;
  }
  const auto earliest = std::min_element(byRequest_.begin(), byRequest_.end(), [](const auto& a, const auto& b) {
    return a.second.endsAt < b.second.endsAt;
  });
  alarm_->arm(earliest->second.endsAt, [this] { sweep(); });
}

std::int64_t Credentials::expiryFor(std::int64_t now, std::optional<std::int64_t> phoneExpiry) const {
  // A ceiling given to this table directly may be any 64-bit value.
  const std::int64_t cap = kit::saturatingSum(now, ceiling_);
  // The phone may shorten the holding time, never lengthen it.
  return phoneExpiry ? std::min(cap, *phoneExpiry) : cap;
}

void Credentials::put(const std::string& requestID, const std::string& name, const std::string& kind,
                      std::span<const std::uint8_t> value, std::optional<std::int64_t> phoneExpiry,
                      const std::string& deviceID) {
  const std::int64_t now = clock_.nowSeconds();
  const std::int64_t expiresAt = expiryFor(now, phoneExpiry);
  // The expiry is in wall-clock time, but the end is kept in boot seconds, so a later change of
  // the wall clock does not move it. With a ceiling of 300, now 1000 and a phone expiry of 1100,
  // expiresAt is 1100; at boot second 50, endsAt is 150.
  const std::int64_t endsAt = kit::saturatingSum(clock_.bootSeconds(), kit::remainingSeconds(expiresAt, now));
  Credential fresh{requestID, name, kind, expiresAt, deviceID, crypto::Held(value), endsAt};
  // The copy leaves pieces of the value in vector registers, and the sweep
  // below may arm the alarm for the first time, starting its thread with
  // this one's registers.
  crypto::VectorRegisters::wipe();
  {
    std::lock_guard lock(mutex_);
    auto found = byRequest_.find(requestID);
    if (found != byRequest_.end()) {
      // A second put for the same request replaces the first, whose bytes are scrubbed before the
      // assignment overwrites their holder.
      found->second.held.scrub();
      found->second = std::move(fresh);
    } else {
      byRequest_.emplace(requestID, std::move(fresh));
    }
  }
  // Sweeping arms the alarm for the new entry and drops it at once if it has already run out. It
  // takes mutex_ itself, so it runs after the block above has released it.
  sweep();
}

std::optional<Credentials::Taken> Credentials::take(const std::string& requestID) {
  sweep();
  std::optional<Credential> entry;
  {
    std::lock_guard lock(mutex_);
    auto found = byRequest_.find(requestID);
    if (found == byRequest_.end()) {
      return std::nullopt;
    }
    // The entry leaves the table before its value is read, so of two threads taking the same
    // request only one gets it.
    entry.emplace(std::move(found->second));
    byRequest_.erase(found);
    rearmLocked();
  }
  std::optional<Taken> out;
  // Time may have passed since the sweep, so the end is checked again. An expired entry, or one
  // whose bytes cannot be read, gives nothing and is still scrubbed and gone.
  if (!entry->hasExpired(clock_.bootSeconds())) {
    if (auto bytes = entry->held.data()) {
      out.emplace(Taken{entry->name, entry->kind, std::move(*bytes), entry->expiresAt, entry->deviceID});
    }
  }
  entry->held.scrub();
  return out;
}

// The answer holds only while the lock does: another thread may take the value, or it may expire,
// right after.
bool Credentials::waiting(const std::string& requestID) {
  sweep();
  std::lock_guard lock(mutex_);
  return byRequest_.contains(requestID);
}

std::size_t Credentials::count() {
  sweep();
  std::lock_guard lock(mutex_);
  return byRequest_.size();
}

void Credentials::sweep() {
  const std::int64_t now = clock_.bootSeconds();
  std::vector<Credential> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = byRequest_.begin(); it != byRequest_.end();) {
      if (it->second.hasExpired(now)) {
        gone.push_back(std::move(it->second));
        it = byRequest_.erase(it);
      } else {
        ++it;
      }
    }
    rearmLocked();
  }
  for (auto& credential : gone) {
    credential.held.scrub();
  }
}

// Unlike take, this never reads the value out; an unknown id is ignored.
void Credentials::discard(const std::string& requestID) {
  std::optional<Credential> entry;
  {
    std::lock_guard lock(mutex_);
    auto found = byRequest_.find(requestID);
    if (found == byRequest_.end()) {
      return;
    }
    entry.emplace(std::move(found->second));
    byRequest_.erase(found);
    rearmLocked();
  }
  entry->held.scrub();
}

void Credentials::scrubAll() {
  std::map<std::string, Credential> old;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the table in one step, so other threads find nothing while the old values
    // are being scrubbed.
    old.swap(byRequest_);
    rearmLocked();
  }
  for (auto& [id, credential] : old) {
    credential.held.scrub();
  }
}

}  // namespace vellacort::service
