#pragma once
// Credentials keeps the credential values that phones deliver with their
// approvals, in memory only and only until the broker makes the one call
// they were approved for. The approval handler puts a value in, the broker
// takes it out exactly once, and a value nobody collects is wiped when its
// deadline passes: every put, take, waiting and count sweeps first, and an
// alarm armed for the earliest deadline sweeps at that second even when
// nobody calls. The alarm is armed only while a value is held, so a service
// holding none never wakes for it. The agent door keeps its own
// crypto::Held values for standing approvals.
//
// One object per service. Any thread may call any operation; one mutex
// guards the table, and values are wiped outside it once they have left the
// table, so no other thread can reach a value being wiped. The alarm is
// armed and disarmed under that mutex (its own lock comes after it and
// calls nothing), and it sweeps on its own thread. No operation throws.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/Held.hpp"
#include "crypto/SecureBytes.hpp"
#include "platform/Alarm.hpp"
#include "platform/Clock.hpp"

namespace vellacort::service {

// Credential is one delivered value with what it was delivered for.
struct Credential {
  std::string requestID;
  std::string name;            // the secret's name
  std::string kind;            // the credential kind, which decides how it is attached
  std::int64_t expiresAt = 0;  // deadline, whole epoch seconds, as told
  std::string deviceID;        // the phone that delivered it
  crypto::Held held;
  // The boot second of the deadline, the one it is held by: its life is
  // counted from its arrival, so a step of the wall clock after that
  // neither lengthens nor shortens it.
  std::int64_t endsAt = 0;

  // hasExpired is true when the deadline is at or before the boot second
  // `bootSeconds`.
  bool hasExpired(std::int64_t bootSeconds) const { return endsAt <= bootSeconds; }
};

class Credentials {
 public:
  // Taken is a value handed out for its one call; the caller's copy is
  // the only one left and is wiped when it is released.
  struct Taken {
    std::string name;
    std::string kind;
    crypto::SecureBytes value;
    std::int64_t expiresAt = 0;
    std::string deviceID;
  };

  // Credentials starts empty. `ceilingSeconds` is the longest a value may
  // be held (the configuration's credential time to live); 0 or less means
  // every value expires as it arrives. `alarm` wakes it at the earliest
  // deadline; nothing means an alarm of its own on a thread
  // ("vellacort.wipe") reading `clock`. `clock` and `alarm` must outlive it.
  explicit Credentials(std::int64_t ceilingSeconds, const platform::Clock& clock = platform::Clock::system(),
                       platform::Alarm* alarm = nullptr);
  // The destructor disarms the alarm and wipes every value still held.
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // put holds a copy of `value` for `requestID` until now + the ceiling, or
  // until `phoneExpiry` (epoch seconds on this computer's clock) when the
  // phone asked for less; what is left of that at arrival is then counted
  // on the boot clock; a value already held for that request is wiped
  // and replaced. The caller wipes its own copy; nothing of the value is
  // left in the calling thread's vector registers.
  void put(const std::string& requestID, const std::string& name, const std::string& kind,
           std::span<const std::uint8_t> value, std::optional<std::int64_t> phoneExpiry, const std::string& deviceID);
  // take removes the request's value and gives a copy of it while it is
  // still good, or nothing (unknown, already taken, expired); the held
  // buffer is wiped either way, so a second take gives nothing.
  std::optional<Taken> take(const std::string& requestID);
  // waiting is whether an unexpired value is held for the request.
  bool waiting(const std::string& requestID);
  // count is how many unexpired values are held.
  std::size_t count();
  // sweep removes and wipes every expired value.
  void sweep();
  // discard removes and wipes the request's value, if any.
  void discard(const std::string& requestID);
  // scrubAll removes and wipes every value.
  void scrubAll();

 private:
  std::int64_t expiryFor(std::int64_t now, std::optional<std::int64_t> phoneExpiry) const;
  // rearmLocked arms the alarm for the earliest deadline held, or disarms
  // it when the table is empty.
  void rearmLocked();

  const platform::Clock& clock_;
  const std::int64_t ceiling_;
  std::unique_ptr<platform::Alarm> ownAlarm_;  // when none was given
  platform::Alarm* alarm_;                     // none once the destructor has stopped it
  std::mutex mutex_;                           // guards byRequest_ and the arming of alarm_
  std::map<std::string, Credential> byRequest_;
};

}  // namespace vellacort::service
