#pragma once
// Alarm calls its owner back once at a second of the clock's boot time, for a holder that
// must act when something it keeps falls due although nobody calls it: the
// held credentials wipe an unspent value at its deadline. It is armed only
// while there is something to wait for; disarmed, it never wakes, so an
// idle service sleeps.
//
// The real alarm runs one thread, started at its first arming, which waits
// with no deadline while disarmed and otherwise until the boot clock reaches
// the armed second (it reads the clock again on waking, so a test clock
// moved while it waited is honoured). A step of the wall clock moves no
// alarm. Tests replace it with one they ring by hand.
//
// Any thread may arm or disarm, also from inside a ring. The alarm calls
// nothing while it holds its own lock, so an owner may arm it under the
// owner's lock; the lock order is then the owner's, then the alarm's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Clock.hpp"

namespace vellacort::platform {

class Alarm {
 public:
  using Ring = std::function<void()>;

  virtual ~Alarm();

  // arm makes the alarm call `ring` once, on the alarm's own thread, as
  // soon as the clock's bootSeconds reads `atSeconds` or later, in place of any earlier
  // arming; a second already reached rings at once. `ring` must not throw.
  virtual void arm(std::int64_t atSeconds, Ring ring) = 0;
  // disarm cancels the arming, if any; a ring already under way finishes.
  virtual void disarm() = 0;

  // onThread is the real alarm, reading `clock` and ringing on a thread
  // named `threadName`. `clock` must outlive it; destroying it stops the
  // thread after any ring under way.
  static std::unique_ptr<Alarm> onThread(const Clock& clock, std::string_view threadName);
};

}  // namespace vellacort::platform
