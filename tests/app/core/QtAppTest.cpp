/*
 * Checks that waitFor keeps Qt's event loop turning, so that a timer can fire, and returns false
 * once its time limit passes.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "support/QtApp.hpp"

namespace vellacort::app {
namespace {

TEST(QtAppTest, WaitForRunsTimersUntilTheConditionHolds) {
  testing::qtApp();
  bool fired = false;
  QTimer::singleShot(1, [&] { fired = true; });
  EXPECT_TRUE(testing::waitFor([&] { return fired; }));
  EXPECT_FALSE(testing::waitFor([] { return false; }, std::chrono::milliseconds(30)));
}

}  // namespace
}  // namespace vellacort::app
