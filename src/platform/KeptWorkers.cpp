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
  Handles::iterator self;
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
    ++starting_;
    self = handles_.emplace(handles_.end());
  }
  std::thread thread;
  try {
    thread = std::thread([this, self, first = std::move(job)]() mutable { work(self, std::move(first)); });
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --threads_;
    --starting_;
    handles_.erase(self);
    ended_.notify_all();
    throw;
  }
  // Named from here too, so the name shows as soon as the thread exists;
  // the thread also names itself first thing, so whatever it calls sees
  // the name.
  ThreadName::set(thread, threadName_);
  Handles ended;
  {
    std::lock_guard lock(mutex_);
    *self = std::move(thread);
    --starting_;
    ended = endedLocked();
    joining_ += ended.size();
    ended_.notify_all();
  }
  join(ended);
  return true;
}

void KeptWorkers::work(Handles::iterator self, std::function<void()> first) {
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
  done_.push_back(self);
  ended_.notify_all();
}

KeptWorkers::Handles KeptWorkers::endedLocked() {
  Handles ended;
  // A handle not stored yet is its own run()'s to join: that run() takes
  // it once it stores it, or stop() does.
  std::erase_if(done_, [&](Handles::iterator handle) {
    if (!handle->joinable()) {
      return false;
    }
    ended.splice(ended.end(), handles_, handle);
    return true;
  });
  return ended;
}

void KeptWorkers::join(Handles& threads) {
  if (threads.empty()) {
    return;
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::lock_guard lock(mutex_);
  joining_ -= threads.size();
  ended_.notify_all();
}

void KeptWorkers::stop() {
  Handles all;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0 && starting_ == 0; });
    all.splice(all.end(), handles_);
    done_.clear();
    joining_ += all.size();
  }
  join(all);
  // A thread another caller is joining (a run() that took it, an earlier
  // stop()) has ended too before this returns.
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return joining_ == 0; });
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
