#pragma once
// OffThread runs the app's looks at the service's home (its folder, its
// files, its socket, the programs that make it) away from the main thread,
// and hands what each gives back to the main thread. A home on a network or
// FUSE folder can stall any call into it for as long as it likes, and a
// call stuck in the kernel cannot be cut short: so each job runs on a
// thread of its own that nobody ever waits for. Dropping the OffThread (the
// app quits) drops the landings still to come and leaves a stuck thread to
// end with the process; the owner bounds how many can be stuck at once by
// keeping at most one job of each kind under way.
//
// The inline OffThread runs the job and its landing inside `carry`, for
// tests whose outside world answers at once.
#include <functional>
#include <memory>

namespace vellacort::app {

class OffThread {
 public:
  // Landing is the main thread's part of a job: what to do with its answer.
  using Landing = std::function<void()>;
  // A Job runs off the main thread and may touch only what it captured by
  // value; it gives its landing.
  using Job = std::function<Landing()>;

  virtual ~OffThread();

  // carry runs `job`, then its landing on the main thread, unless this
  // OffThread is gone by then. Main thread only.
  virtual void carry(Job job) = 0;

  // inlined runs both inside carry.
  static std::unique_ptr<OffThread> inlined();
  // detached runs each job on a thread of its own, never joined, and posts
  // its landing to the main thread's event loop. Made on the main thread.
  static std::unique_ptr<OffThread> detached();
};

}  // namespace vellacort::app
