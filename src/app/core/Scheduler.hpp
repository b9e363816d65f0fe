#pragma once
// Scheduler is how the model waits: the bring-up's and the restart's polls
// every 250 ms, the transient note's 12 s, the 2 s ticker. Work it runs
// later runs on the main thread, from the event loop, never inside the
// call that asked for it; work whose owner is gone is dropped, so a wait
// holds its model only weakly. The real scheduler uses Qt's timers; tests
// put one in its place that moves only when the test moves it.
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace vellacort::app {

class Scheduler {
 public:
  virtual ~Scheduler();

  // after runs `work` once, `delay` from now, unless `owner` is gone by then.
  virtual void after(std::chrono::milliseconds delay, QObject* owner, std::function<void()> work) = 0;

  // every runs `work` every `interval` for as long as `owner` lives.
  virtual void every(std::chrono::milliseconds interval, QObject* owner, std::function<void()> work) = 0;

  // qt is the scheduler on Qt's timers; it lives for the program.
  static Scheduler& qt();
};

}  // namespace vellacort::app
