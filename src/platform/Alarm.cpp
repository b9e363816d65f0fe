// Implementation details: the thread waits on a condition variable in
// steps of at most an hour, so no deadline, however far, overflows the
// wait; each waking reads the clock afresh and decides again.
#include "platform/Alarm.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/ThreadName.hpp"

namespace vellacort::platform {

namespace {

// kLongestWaitMillis bounds one wait: a far deadline is reached in steps.
constexpr std::int64_t kLongestWaitMillis = 3'600'000;

// millisUntil is how long from `nowMillis` until second `atSeconds`
// begins, 0 when it has begun, without overflowing at either end.
std::int64_t millisUntil(std::int64_t atSeconds, std::int64_t nowMillis) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (atSeconds > kMax / 1000) {
    return kLongestWaitMillis;
  }
  if (atSeconds < kMin / 1000) {
    return 0;
  }
  const std::int64_t dueMillis = atSeconds * 1000;
  if (dueMillis <= nowMillis) {
    return 0;
  }
  // Due is the later; their difference overflows only when now is far
  // below zero.
  if (nowMillis < 0 && dueMillis > kMax + nowMillis) {
    return kLongestWaitMillis;
  }
  return dueMillis - nowMillis;
}

class ThreadAlarm final : public Alarm {
 public:
  ThreadAlarm(const Clock& clock, std::string_view threadName) : clock_(clock), threadName_(threadName) {}

  ~ThreadAlarm() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void arm(std::int64_t atSeconds, Ring ring) override {
    {
      std::lock_guard lock(mutex_);
      armedAt_ = atSeconds;
      ring_ = std::move(ring);
      if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { run(); });
        ThreadName::set(thread_, threadName_);
      }
    }
    wake_.notify_all();
  }

  void disarm() override {
    {
      std::lock_guard lock(mutex_);
      armedAt_.reset();
      ring_ = nullptr;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!armedAt_) {
        wake_.wait(lock);
        continue;
      }
      const std::int64_t wait = millisUntil(*armedAt_, clock_.bootMillis());
      if (wait > 0) {
        wake_.wait_for(lock, std::chrono::milliseconds(std::min(wait, kLongestWaitMillis)));
        continue;
      }
      armedAt_.reset();
      Ring ring = std::move(ring_);
      ring_ = nullptr;
      lock.unlock();
      // Nothing thrown may leave a thread's entry function.
      try {
        if (ring) {
          ring();
        }
      } catch (...) {
      }
      lock.lock();
    }
  }

  const Clock& clock_;
  const std::string threadName_;
  std::mutex mutex_;  // guards armedAt_, ring_, stopping_ and the start of thread_
  std::condition_variable wake_;
  std::optional<std::int64_t> armedAt_;
  Ring ring_;
  bool stopping_ = false;
  std::thread thread_;  // last, so it starts after everything it reads is made
};

}  // namespace

Alarm::~Alarm() = default;

std::unique_ptr<Alarm> Alarm::onThread(const Clock& clock, std::string_view threadName) {
  return std::make_unique<ThreadAlarm>(clock, threadName);
}

}  // namespace vellacort::platform
