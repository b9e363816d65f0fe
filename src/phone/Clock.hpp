#pragma once
// Clock is the phone's one view of the time of day: fractional epoch
// seconds, from which a request's seconds left, an offer's expiry, an
// allowance's end and the answer stamps are worked out. Everything in the
// kit that reads the time takes a Clock so tests can set it by hand.
//
// The system clock is stateless and callable from any thread; a
// replacement used across threads must be as well.
namespace vellacort::phone {

class Clock {
 public:
  virtual ~Clock();

  // now is the current time as fractional seconds since the epoch.
  virtual double now() const = 0;

  // system is the real clock of this machine; it lives for the program.
  static const Clock& system();
};

// FixedClock always tells the one time it was given: for tests, and for a
// caller that must judge several values at one instant.
class FixedClock : public Clock {
 public:
  explicit FixedClock(double seconds) : seconds_(seconds) {}
  double now() const override { return seconds_; }

 private:
  double seconds_;
};

}  // namespace vellacort::phone
