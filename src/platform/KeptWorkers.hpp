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
// job given run to its end and waits for every thread to end. One mutex
// guards the queue and the counts; it is never held while a job runs or a
// thread starts. Any thread may call any member.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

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
  // every thread has ended. Safe to call more than once.
  void stop();

  // resting is the number of threads waiting for a job; threads the number
  // alive. For tests and diagnostics: either may change at once.
  std::size_t resting() const;
  std::size_t threads() const;

 private:
  void work(std::function<void()> first);

  const std::string threadName_;
  const std::size_t kept_;
  const std::chrono::milliseconds linger_;

  mutable std::mutex mutex_;                   // guards waiting_, resting_, threads_ and stopping_
  std::condition_variable work_;               // a job was queued for a waiting thread, or stopping
  std::condition_variable ended_;              // a thread ended
  std::deque<std::function<void()>> waiting_;  // jobs handed to waiting threads, not yet taken
  std::size_t resting_ = 0;                    // threads waiting for a job
  std::size_t threads_ = 0;                    // threads alive
  bool stopping_ = false;
};

}  // namespace vellacort::platform
