#pragma once
// Repeater calls a task at a fixed interval on the main thread, for the
// updater's hourly look at whether a check is due. The real one is
// QtRepeater (a Qt timer on the event loop); tests fire a fake by hand, so
// no test waits an hour or sleeps.
#include <chrono>
#include <functional>

namespace vellacort::app {

class Repeater {
 public:
  virtual ~Repeater();

  // every calls `task` each time `interval` has passed, from now until the
  // repeater is destroyed; a second call replaces the first.
  virtual void every(std::chrono::seconds interval, std::function<void()> task) = 0;
};

}  // namespace vellacort::app
