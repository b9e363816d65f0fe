#include "platform/Alarm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "support/FakeClock.hpp"

namespace vellacort::platform {
namespace {

using service::FakeClock;

// The real alarm, on its own thread. Every wait here is for a ring that is
// already due; none depends on how long anything takes.
class AlarmTest : public ::testing::Test {
 protected:
  std::int64_t now() const { return clock_.nowSeconds(); }

  FakeClock clock_;
  std::unique_ptr<Alarm> alarm_ = Alarm::onThread(clock_, "vellacort.test");
};

TEST_F(AlarmTest, RingsOnceItsSecondHasCome) {
  std::promise<void> rang;
  alarm_->arm(now(), [&] { rang.set_value(); });
  rang.get_future().get();

  // Armed again for a second already past, it rings again.
  std::promise<void> again;
  alarm_->arm(now() - 3600, [&] { again.set_value(); });
  again.get_future().get();
}

TEST_F(AlarmTest, ADisarmedOrReplacedArmingNeverRings) {
  std::atomic<int> stale{0};
  alarm_->arm(now() + 3600, [&] { ++stale; });
  alarm_->disarm();
  alarm_->arm(now() + 60, [&] { ++stale; });
  std::promise<void> rang;
  alarm_->arm(now(), [&] { rang.set_value(); });  // replaces the one a minute away
  rang.get_future().get();
  alarm_.reset();  // joins the thread: no ring can come later
  EXPECT_EQ(0, stale.load());
}

TEST_F(AlarmTest, ARingMayArmItAgain) {
  std::promise<void> done;
  int rings = 0;
  std::function<void()> ring = [&] {
    if (++rings == 3) {
      done.set_value();
    } else {
      alarm_->arm(now(), ring);
    }
  };
  alarm_->arm(now(), ring);
  done.get_future().get();
  EXPECT_EQ(3, rings);
}

TEST_F(AlarmTest, AFarDeadlineNeitherRingsNorHoldsUpTheEnd) {
  std::atomic<int> rings{0};
  alarm_->arm(std::numeric_limits<std::int64_t>::max(), [&] { ++rings; });
  clock_.setMillis(std::numeric_limits<std::int64_t>::min());
  alarm_->arm(std::numeric_limits<std::int64_t>::max() / 1000, [&] { ++rings; });
  alarm_.reset();
  EXPECT_EQ(0, rings.load());
}

// Arming and disarming from many threads while it rings: every arming
// that stands last rings, and nothing races.
TEST_F(AlarmTest, ArmsAndDisarmsFromManyThreads) {
  std::atomic<int> rings{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if ((i + t) % 3 == 0) {
          alarm_->disarm();
        } else {
          alarm_->arm(now(), [&] { ++rings; });
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::promise<void> last;
  alarm_->arm(now(), [&] { last.set_value(); });
  last.get_future().get();
  alarm_.reset();
  EXPECT_LE(rings.load(), 4 * 200);
}

}  // namespace
}  // namespace vellacort::platform
