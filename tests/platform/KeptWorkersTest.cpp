#include "platform/KeptWorkers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace vellacort::platform {
namespace {

using namespace std::chrono_literals;

// eventually waits, within a generous bound, for `holds` to become true:
// the pool's threads change their counts after a job's own work is done.
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Gate holds jobs until it is opened, so several are running at once.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitForWaiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// A thread whose job ended takes the next job; of many that ended at once
// only `kept` stay, and those end too after lingering for nothing.
TEST(KeptWorkersTest, KeepsAtMostItsThreadsForTheNextJobAndLetsThemGo) {
  KeptWorkers pool("test.pool", 2, 300ms);
  std::mutex mutex;
  std::set<std::thread::id> ran;
  Gate gate;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.run([&] {
      {
        std::lock_guard lock(mutex);
        ran.insert(std::this_thread::get_id());
      }
      gate.wait();
    }));
  }
  gate.waitForWaiting(5);
  EXPECT_EQ(5u, pool.threads());
  EXPECT_EQ(5u, ran.size());
  gate.open();
  ASSERT_TRUE(eventually([&] { return pool.threads() == 2 && pool.resting() == 2; }));

  // The next job runs on one of the threads kept, not a new one.
  std::thread::id next;
  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.run([&] {
    next = std::this_thread::get_id();
    done = true;
  }));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(1u, ran.count(next));
  EXPECT_EQ(2u, pool.threads());

  ASSERT_TRUE(eventually([&] { return pool.threads() == 0; }));
  EXPECT_EQ(0u, pool.resting());
}

// What a job throws ends that job alone: its thread goes on to the next.
TEST(KeptWorkersTest, AJobThatThrowsEndsAloneAndTheThreadServesTheNext) {
  KeptWorkers pool("test.pool", 1, 10s);
  ASSERT_TRUE(pool.run([] { throw std::runtime_error("this job fails"); }));
  ASSERT_TRUE(eventually([&] { return pool.resting() == 1; }));
  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.run([&] { done = true; }));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(1u, pool.threads());
}

// stop lets every job given finish, ends the threads kept at once rather
// than after their linger, and refuses jobs from then on.
TEST(KeptWorkersTest, StopRunsEveryJobGivenEndsEveryThreadAndRefusesMore) {
  KeptWorkers pool("test.pool", 4, std::chrono::hours(1));
  std::atomic<int> finished{0};
  ASSERT_TRUE(pool.run([&] { ++finished; }));
  ASSERT_TRUE(eventually([&] { return pool.resting() == 1; }));
  Gate gate;
  ASSERT_TRUE(pool.run([&] {
    gate.wait();
    ++finished;
  }));
  gate.waitForWaiting(1);
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  pool.stop();
  opener.join();
  EXPECT_EQ(2, finished.load());
  EXPECT_EQ(0u, pool.threads());
  EXPECT_FALSE(pool.run([&] { ++finished; }));
  pool.stop();
  EXPECT_EQ(2, finished.load());
}

// LastWords is what a thread does last, after its job, as it exits: a
// thread-local object's destructor (where a crypto library frees its
// per-thread state) that takes a while, then says it has finished.
struct LastWords {
  std::atomic<bool>* said = nullptr;
  ~LastWords() {
    if (said != nullptr) {
      // Long enough that a pool which does not wait for its threads' exit
      // returns from stop() first.
      std::this_thread::sleep_for(200ms);
      *said = true;
    }
  }
};
thread_local LastWords lastWords;

// stop returns only once every thread has finished its exit, so nothing a
// thread frees on its way out is left to free while the owner goes on (to
// the process's exit, say), whether the thread ended by itself after its
// job or stop ended it while it waited for the next.
TEST(KeptWorkersTest, StopReturnsOnlyOnceEveryThreadHasFinishedItsExit) {
  const struct Case {
    const char* name;
    std::size_t kept;
  } cases[] = {{"ended by itself", 0}, {"kept waiting", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> said{false};
    KeptWorkers pool("test.pool", c.kept, std::chrono::hours(1));
    ASSERT_TRUE(pool.run([&] { lastWords.said = &said; }));
    ASSERT_TRUE(eventually([&] { return pool.threads() == c.kept && pool.resting() == c.kept; }));
    pool.stop();
    EXPECT_TRUE(said.load()) << "stop returned while a thread was still on its way out";
  }
}

// A thread that ended by itself is joined by the next job given, so a
// long-lived pool holds no more handles than it has threads.
TEST(KeptWorkersTest, AThreadThatEndedByItselfHasFinishedItsExitOnceTheNextJobIsGiven) {
  std::atomic<bool> said{false};
  KeptWorkers pool("test.pool", 0, std::chrono::hours(1));
  ASSERT_TRUE(pool.run([&] { lastWords.said = &said; }));
  ASSERT_TRUE(eventually([&] { return pool.threads() == 0; }));
  ASSERT_TRUE(pool.run([] {}));
  EXPECT_TRUE(said.load()) << "the thread that ended was not joined";
}

}  // namespace
}  // namespace vellacort::platform
