#pragma once
// Clock is the one view of the time of day for the service, the phone's kit
// and the cloud store alike: epoch seconds for the times files and messages
// state, milliseconds for the approval-latency log and the cloud's stamps,
// and fractional seconds where the phone works out what is left of a
// window. Every component that stamps, expires or measures takes a Clock so
// tests can move time by hand instead of waiting.
//
// Two clocks, never mixed: the wall clock (nowSeconds, nowMillis, now) is
// for what is shown, written or exchanged with a peer on its own clock; the
// boot clock (bootMillis, bootSeconds) is for every window the service
// enforces. The wall clock is stepped by NTP, by the person or by a resumed
// VM, and a window measured on it grows by every step back; the boot clock
// never goes back and keeps counting through a suspend.
//
// The system clock is stateless and callable from any thread; a
// replacement used across threads must be as well.
#include <cstdint>

namespace vellacort::platform {

class Clock {
 public:
  virtual ~Clock();

  // nowSeconds is the current time as whole seconds since the epoch,
  // rounded down.
  virtual std::int64_t nowSeconds() const;
  // nowMillis is the current time as whole milliseconds since the epoch,
  // rounded down.
  virtual std::int64_t nowMillis() const = 0;
  // now is the current time as fractional seconds since the epoch.
  virtual double now() const;
  // steadyMillis is a time in milliseconds that never goes backwards, for
  // measuring how long something took; only differences mean anything.
  // A replacement clock that only sets nowMillis gets that as its steady
  // time, which is what a hand-moved test clock wants.
  virtual std::int64_t steadyMillis() const;
  // bootMillis is the time in milliseconds since this machine booted,
  // suspends included; it never goes back, so only differences and
  // instants taken from it within one boot mean anything. A replacement
  // clock that does not set it gets its steady time.
  virtual std::int64_t bootMillis() const;
  // bootSeconds is bootMillis in whole seconds, rounded down.
  std::int64_t bootSeconds() const;

  // system is the real clock of this machine; it lives for the program.
  static Clock& system();
};

}  // namespace vellacort::platform
