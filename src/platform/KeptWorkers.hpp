#pragma once
// KeptWorkers runs jobs each on a thread of its own, and keeps a few of the
// threads whose job ended: such a thread waits a while for the next job, so
// a run of short jobs (a connection each, at a door that serves one call a
// connection) does not pay for a new thread, its stack and its heap every
// time. At most `kept` threads wait; a thread that finds that many already
// waiting, or waits `linger` for nothing, ends.
//
// A job is always run once given, stop included, with no lock of the pool
// held; what it throws ends that job alone. The owner calls stop() before
// anything its jobs use goes away: it wakes the waiting threads, lets every
// job given run to its end and joins every thread. Every thread is joined,
// never left to end on its own: one that ended by itself is joined by the
// next run() or by stop(). So once stop() returns no thread of the pool is
// still on its way out, running its thread-local destructors (a crypto
// library frees its per-thread state there) while the process goes on,
// perhaps to its exit, where what such a thread had not yet freed would be
// lost. One mutex guards the queue, the counts and the threads' handles;
// it is never held while a job runs, a thread starts or is joined. Any
// thread may call any member.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellacort::platform {

class KeptWorkers {
 public:
  // Threads carry `threadName` (fitted as ThreadName fits it).
  KeptWorkers(std::string threadName, std::size_t kept, std::chrono::milliseconds linger);
  // Stops, as stop() does.
  ~KeptWorkers();
  KeptWorkers(const KeptWorkers&) = delete;
  KeptWorkers& operator=(const KeptWorkers&) = delete;

  // run hands `job` to a waiting thread, or starts a thread for it. Gives
  // false, running nothing, once the pool is stopping. Throws
  // std::system_error when no thread can be started (the job is not run).
  bool run(std::function<void()> job);

  // stop refuses new jobs, runs every job already given and returns once
  // every thread has ended and been joined. Safe to call more than once.
  void stop();

  // resting is the number of threads waiting for a job; threads the number
  // alive. For tests and diagnostics: either may change at once.
  std::size_t resting() const;
  std::size_t threads() const;

 private:
  using Handles = std::list<std::thread>;

  void work(Handles::iterator self, std::function<void()> first);
  // endedLocked takes out of handles_ the threads whose work has returned and
  // whose handle run() has stored, for the caller to join with no lock
  // held.
  Handles endedLocked();
  // join joins `threads`, taken out of handles_ and counted in joining_,
  // with no lock held, then counts them joined.
  void join(Handles& threads);

  const std::string threadName_;
  const std::size_t kept_;
  const std::chrono::milliseconds linger_;

  mutable std::mutex mutex_;                   // guards all below
  std::condition_variable work_;               // a job was queued for a waiting thread, or stopping
  std::condition_variable ended_;              // a thread ended, or run() stored a thread's handle
  std::deque<std::function<void()>> waiting_;  // jobs handed to waiting threads, not yet taken
  std::size_t resting_ = 0;                    // threads waiting for a job
  std::size_t threads_ = 0;                    // threads alive
  std::size_t starting_ = 0;                   // threads started whose handle run() has not yet stored
  Handles handles_;                            // every thread not yet joined, stored by run()
  std::vector<Handles::iterator> done_;        // of those, the ones whose work has returned
  std::size_t joining_ = 0;                    // threads taken out of handles_, being joined
  bool stopping_ = false;
};

}  // namespace vellacort::platform
