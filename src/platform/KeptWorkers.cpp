#include "platform/KeptWorkers.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "platform/ThreadName.hpp"

namespace vellacort::platform {

KeptWorkers::KeptWorkers(std::string threadName, std::size_t kept, std::chrono::milliseconds linger)
    : threadName_(std::move(threadName)), kept_(kept), linger_(linger) {}

KeptWorkers::~KeptWorkers() { stop(); }

bool KeptWorkers::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return false;
    }
    // Queued only while a waiting thread is left to take it, so a job given
    // never waits for a thread that is about to end.
    if (resting_ > waiting_.size()) {
      waiting_.push_back(std::move(job));
      work_.notify_one();
      return true;
    }
    ++threads_;
  }
  try {
    std::thread thread([this, first = std::move(job)]() mutable { work(std::move(first)); });
    // Named from here too, so the name shows as soon as the thread exists;
    // the thread also names itself first thing, so whatever it calls sees
    // the name.
    ThreadName::set(thread, threadName_);
    thread.detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --threads_;
    ended_.notify_all();
    throw;
  }
  return true;
}

void KeptWorkers::work(std::function<void()> first) {
  ThreadName::set(threadName_);
  std::function<void()> job = std::move(first);
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    try {
      job();
    } catch (...) {
      // One job's failure must not reach the others.
    }
    job = nullptr;
    lock.lock();
    if (resting_ >= kept_ && waiting_.empty()) {
      break;
    }
    ++resting_;
    work_.wait_for(lock, linger_, [this] { return !waiting_.empty() || stopping_; });
    --resting_;
    if (waiting_.empty()) {
      break;
    }
    job = std::move(waiting_.front());
    waiting_.pop_front();
  }
  --threads_;
  ended_.notify_all();
}

void KeptWorkers::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t KeptWorkers::resting() const {
  std::lock_guard lock(mutex_);
  return resting_;
}

std::size_t KeptWorkers::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace vellacort::platform
