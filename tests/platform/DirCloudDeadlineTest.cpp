#include "platform/DirCloudDeadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/DirCloudBounded.hpp"
#include "platform/FolderSteps.hpp"

namespace vellacort::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHangSentence =
    "the cloud folder /srv/cloud answers too slowly — a slow network drive, or one that hangs?";

// LookHold keeps the looks that reach it until it is let go, as a folder on a
// drive whose server is gone keeps every look in the kernel. It is shared
// by the looks, which may outlive the test's wait for them.
class LookHold {
 public:
  void reach() {
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool awaitReached(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return reached_ >= count; });
  }
  void letGo() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int reached() {
    const std::lock_guard lock(mutex_);
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
  bool open_ = false;
};

// threadsNamed counts this process's threads of that name.
int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  return count;
}

// soonEnough waits, within a generous bound, for `holds`.
template <class Holds>
bool soonEnough(Holds holds) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// failureSentence runs `call` and gives the sentence of the CloudDatabaseError
// it throws with networkFailure, or what else happened.
template <class Call>
std::string failureSentence(Call call) {
  try {
    call();
  } catch (const CloudDatabaseError& error) {
    return error.code() == CloudDatabaseCode::networkFailure ? error.what()
                                                             : "another failure: " + std::string(error.what());
  }
  return "no failure";
}

// The watch's looks give way: a look of the road handed while the watch's
// next look already waits its turn goes first, as soon as the look under
// way returns, so a watch that looks often never holds up a call by more
// than the one look it has under way.
TEST(DirCloudDeadlineTest, ALookThatYieldsGoesAfterEveryLookThatDoesNot) {
  DirCloudDeadline deadline("/srv/cloud", 1h);
  const auto hold = std::make_shared<LookHold>();
  std::mutex mutex;
  std::vector<std::string> order;
  const auto ran = [&](const char* who) {
    const std::lock_guard lock(mutex);
    order.push_back(who);
  };
  std::thread under([&] { deadline.run([hold] { hold->reach(); }, DirCloudDeadline::Turn::yields); });
  ASSERT_TRUE(hold->awaitReached(1));
  std::thread watch([&] { deadline.run([&] { ran("watch"); }, DirCloudDeadline::Turn::yields); });
  std::this_thread::sleep_for(200ms);  // the watch's look waits its turn first
  std::thread road([&] { deadline.run([&] { ran("road"); }); });
  std::this_thread::sleep_for(200ms);
  hold->letGo();
  under.join();
  watch.join();
  road.join();
  EXPECT_EQ((std::vector<std::string>{"road", "watch"}), order);
}

TEST(DirCloudDeadlineTest, ALookThatAnswersGivesWhatItGivesOrThrows) {
  DirCloudDeadline deadline("/srv/cloud");
  EXPECT_EQ(42, deadline.run([] { return 42; }));
  EXPECT_EQ("kept", deadline.run([text = std::string("kept")] { return text; }));
  EXPECT_THROW(deadline.run([]() -> int { throw std::runtime_error("its own"); }), std::runtime_error);
  const CloudDatabaseError gone(CloudDatabaseCode::networkUnavailable, "gone");
  try {
    deadline.run([&] { throw gone; });
    FAIL() << "the look's own failure was lost";
  } catch (const CloudDatabaseError& error) {
    EXPECT_EQ(CloudDatabaseCode::networkUnavailable, error.code());
  }
  EXPECT_TRUE(deadline.answering());
}

// A look the folder holds fails after the patience in the sentence that
// names the folder, and the owner hears so once; while it is held every
// other look is refused at once, with no second thread; once it returns,
// the folder is served again.
TEST(DirCloudDeadlineTest, AHeldLookFailsAfterThePatienceAndHoldsOneThreadUntilItReturns) {
  ASSERT_TRUE(soonEnough([] { return threadsNamed("vc.cloudlook") == 0; }));  // no other test's worker
  const auto hold = std::make_shared<LookHold>();
  DirCloudDeadline deadline("/srv/cloud", 200ms);
  std::atomic<int> found{0};
  deadline.whenStuck([&found] { ++found; });
  EXPECT_EQ(kHangSentence, deadline.sentence());
  EXPECT_EQ(kHangSentence, failureSentence([&] { deadline.run([hold] { hold->reach(); }); }));
  EXPECT_FALSE(deadline.answering());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(kHangSentence, failureSentence([&] { deadline.run([hold] { hold->reach(); }); }));
  }
  EXPECT_EQ(1, hold->reached()) << "a refused look was run";
  EXPECT_EQ(1, found.load()) << "the owner hears the look found stuck, once";
  EXPECT_EQ(1, threadsNamed("vc.cloudlook"));

  hold->letGo();
  ASSERT_TRUE(soonEnough([&] { return deadline.answering(); }));
  EXPECT_EQ(7, deadline.run([] { return 7; }));
  EXPECT_EQ(1, threadsNamed("vc.cloudlook"));
}

// A look waits its turn behind another that runs within its patience, and
// is refused once that one is out past it.
TEST(DirCloudDeadlineTest, LooksTakeTurnsAndOneBehindAHeldLookIsRefused) {
  const auto hold = std::make_shared<LookHold>();
  DirCloudDeadline deadline("/srv/cloud", 300ms);
  std::string first;
  std::thread holder([&] { first = failureSentence([&] { deadline.run([hold] { hold->reach(); }); }); });
  ASSERT_TRUE(hold->awaitReached(1));
  std::atomic<bool> ran{false};
  EXPECT_EQ(kHangSentence, failureSentence([&] { deadline.run([&ran] { ran = true; }); }));
  holder.join();
  EXPECT_EQ(kHangSentence, first);
  EXPECT_FALSE(ran);
  hold->letGo();
}

// A long look that says it goes on is slow, not held.
TEST(DirCloudDeadlineTest, ALookThatGivesSignsOfLifeOutlastsThePatience) {
  DirCloudDeadline deadline("/srv/cloud", 2000ms);
  const auto sign = deadline.signOfLife();
  const auto took = std::chrono::steady_clock::now();
  deadline.run([sign] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(300ms);
      sign();
    }
  });
  EXPECT_GE(std::chrono::steady_clock::now() - took, 2000ms);
}

// Each step a look makes in the folder is a sign of life: a look of many
// slow steps (a walk of a slow drive) goes on past the patience, while one
// whose steps stop (a drive that hangs mid-look) is out past it as soon
// as the patience has passed since its last step.
TEST(DirCloudDeadlineTest, ALookWhoseStepsKeepComingOutlastsThePatienceAndOneThatStopsDoesNot) {
  DirCloudDeadline deadline("/srv/cloud", 400ms);
  const auto took = std::chrono::steady_clock::now();
  EXPECT_EQ(7, deadline.run([] {
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(100ms);
      FolderSteps::step();
    }
    return 7;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - took, 1200ms);

  const auto hold = std::make_shared<LookHold>();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(kHangSentence, failureSentence([&] {
              deadline.run([hold] {
                for (int i = 0; i < 6; ++i) {
                  std::this_thread::sleep_for(100ms);
                  FolderSteps::step();
                }
                hold->reach();
              });
            }));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 1000ms);
  hold->letGo();
  ASSERT_TRUE(soonEnough([&] { return deadline.answering(); }));
}

// Hurrying ends a wait under way and caps every later one, however long
// the patience: an owner that stops never waits on a held look.
TEST(DirCloudDeadlineTest, HurryingEndsTheWaitUnderWaySoon) {
  const auto hold = std::make_shared<LookHold>();
  DirCloudDeadline deadline("/srv/cloud", std::chrono::hours(1));
  std::string said;
  std::thread waiter([&] { said = failureSentence([&] { deadline.run([hold] { hold->reach(); }); }); });
  ASSERT_TRUE(hold->awaitReached(1));
  const auto hurried = std::chrono::steady_clock::now();
  deadline.hurry();
  waiter.join();
  const auto waited = std::chrono::steady_clock::now() - hurried;
  EXPECT_EQ(kHangSentence, said);
  EXPECT_LT(waited, 5s);  // kStopPatience, on a machine as busy as it may be
  EXPECT_EQ(kHangSentence, failureSentence([&] { deadline.run([] {}); }));  // held still: refused at once
  hold->letGo();
}

// A slow drive's look whose steps keep coming outlasts the patience, but
// not a stop: once the owner hurries, the wait ends while the look still
// runs, and the look is left to end by itself.
TEST(DirCloudDeadlineTest, HurryingEndsTheWaitOnALookWhoseStepsKeepComing) {
  DirCloudDeadline deadline("/srv/cloud", 200ms);
  const auto going = std::make_shared<std::atomic<bool>>(true);
  const auto steps = std::make_shared<std::atomic<int>>(0);
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  std::string said;
  std::thread waiter([&] {
    said = failureSentence([&] {
      deadline.run([going, steps, ended] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (*going && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(10ms);
          FolderSteps::step();
          ++*steps;
        }
        *ended = true;
      });
    });
  });
  // Past its patience several times over, and still going.
  ASSERT_TRUE(soonEnough([&] { return *steps >= 60; }));
  deadline.hurry();
  waiter.join();
  EXPECT_FALSE(*ended) << "the stop waited for the look's end";
  EXPECT_EQ(kHangSentence, said);
  *going = false;
  ASSERT_TRUE(soonEnough([&] { return deadline.answering(); }));
}

// A deadline gone while its look is held leaves the worker behind; the
// look, returning later, touches only what it owns (the sanitizers' trees
// see a use after free here otherwise).
TEST(DirCloudDeadlineTest, ALookOutlivingItsCallerAndTheDeadlineTouchesNothingFreed) {
  const auto hold = std::make_shared<LookHold>();
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto deadline = std::make_unique<DirCloudDeadline>("/srv/cloud", 100ms);
    std::vector<int> callers(1000, 1);
    EXPECT_EQ(kHangSentence, failureSentence([&] {
                deadline->run([hold, ended, copied = callers] {
                  hold->reach();
                  *ended = copied.size() == 1000;
                });
              }));
  }
  hold->letGo();
  ASSERT_TRUE(soonEnough([&] { return ended->load(); }));
  EXPECT_TRUE(soonEnough([&] { return threadsNamed("vc.cloudlook") == 0; }));
}

// HeldDatabase holds a change fetch until let go, then reports a record.
class HeldDatabase final : public CloudDatabase {
 public:
  explicit HeldDatabase(std::shared_ptr<LookHold> hold) : hold_(std::move(hold)) {}
  CloudAccountStatus accountStatus() override { return CloudAccountStatus::available; }
  void saveZone(const std::string&) override {}
  CloudQuerySubscription fetchSubscription(const std::string&) override {
    throw CloudDatabaseError(CloudDatabaseCode::unknownItem, "none");
  }
  std::vector<CloudQuerySubscription> fetchAllSubscriptions() override { return {}; }
  void deleteSubscription(const std::string&) override {}
  void saveSubscription(const CloudQuerySubscription&) override {}
  CloudModifyResult modifyRecords(const std::string&, const std::vector<CloudDatabaseRecord>&,
                                  const std::vector<std::string>&) override {
    hold_->reach();
    return {};
  }
  CloudDatabaseRecord fetchRecord(const std::string& zone, const std::string& name) override {
    return {"Envelope", name, {{"zone", zone}}};
  }
  void fetchZoneChanges(const std::string&, const std::optional<CloudChangeToken>&,
                        const CloudZoneChangesCallbacks& callbacks) override {
    hold_->reach();
    callbacks.recordChanged({"Envelope", "late", {}});
    callbacks.zoneFetched({"epoch", 1}, false);
  }

 private:
  std::shared_ptr<LookHold> hold_;
};

// The bounded database answers as the one it wraps while it answers; a
// fetch given up on reaches its caller's callbacks no more once it returns.
TEST(DirCloudDeadlineTest, ABoundedDatabaseGivesUpOnAHeldCallAndItsLateCallbacksReachNobody) {
  const auto hold = std::make_shared<LookHold>();
  DirCloudBounded bounded(std::make_shared<HeldDatabase>(hold),
                          std::make_shared<DirCloudDeadline>("/srv/cloud", 200ms));
  EXPECT_EQ(CloudAccountStatus::available, bounded.accountStatus());
  EXPECT_EQ("r", bounded.fetchRecord("z", "r").name);

  {
    const auto heard = std::make_shared<std::atomic<int>>(0);
    CloudZoneChangesCallbacks callbacks;
    callbacks.recordChanged = [heard](const CloudDatabaseRecord&) { ++*heard; };
    callbacks.zoneFetched = [heard](const CloudChangeToken&, bool) { ++*heard; };
    EXPECT_EQ(kHangSentence, failureSentence([&] { bounded.fetchZoneChanges("z", std::nullopt, callbacks); }));
    EXPECT_EQ(kHangSentence, failureSentence([&] { bounded.modifyRecords("z", {}, {"a"}); }));
    hold->letGo();
    ASSERT_TRUE(soonEnough([&] {
      try {
        return bounded.fetchRecord("z", "again").name == "again";
      } catch (const CloudDatabaseError&) {
        return false;  // held still
      }
    }));
    EXPECT_EQ(0, heard->load());
  }

  int changed = 0;
  CloudZoneChangesCallbacks callbacks;
  callbacks.recordChanged = [&changed](const CloudDatabaseRecord& record) { changed += record.name == "late"; };
  bounded.fetchZoneChanges("z", std::nullopt, callbacks);
  EXPECT_EQ(1, changed);
}

}  // namespace
}  // namespace vellacort::platform
