#include "app/window/AppDelegate.hpp"

#include <gtest/gtest.h>

#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using testing::ModelWorld;
using testing::waitFor;

bool windowShown(QWidget* window) { return window != nullptr && window->isVisible(); }

TEST(AppDelegateTest, LaunchBringsTheServiceUpThenOpensTheLaunchWindow) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(1));
  Windows windows(true);
  AppDelegate delegate({"vellacort"}, windows, world.model());
  delegate.didFinishLaunching();
  world.scheduler.runDue();
  ASSERT_TRUE(waitFor([&] { return windowShown(windows.existingMain()); }));
  EXPECT_FALSE(world.service->sent("status").empty());
}

TEST(AppDelegateTest, AnyShotsSwitchSkipsEveryPieceOfLaunchWork) {
  ModelWorld world;
  world.up();
  Windows windows(true);
  AppDelegate delegate({"vellacort", "--window-hold", "--shots"}, windows, world.model());
  delegate.didFinishLaunching();
  world.scheduler.advance(std::chrono::seconds(10));
  EXPECT_TRUE(world.service->calls().empty());
  EXPECT_TRUE(world.processes.runs.empty());
  EXPECT_EQ(windows.existingMain(), nullptr);
  EXPECT_EQ(windows.existingSetup(), nullptr);
}

TEST(AppDelegateTest, AReopenWithNoWindowRepeatsTheLaunchChoice) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0));
  world.model().refresh();
  Windows windows(true);
  AppDelegate delegate({"vellacort"}, windows, world.model());
  delegate.reopen();
  ASSERT_TRUE(waitFor([&] { return windowShown(windows.existingSetup()); }));
  world.model().setFlow(Onboarding(Onboarding::Step::secret, Onboarding::Mode::firstRun));
  // With a window shown, a reopen opens nothing new and keeps the flow.
  delegate.reopen();
  EXPECT_EQ(world.model().flow().step(), Onboarding::Step::secret);
  EXPECT_EQ(windows.existingMain(), nullptr);
}

TEST(AppDelegateTest, QuittingInterruptsTheServiceChildTheAppStarted) {
  // On a home of its own the model runs the service as its child at once.
  ModelWorld world(ModelWorld::Options{.ownHome = true});
  Windows windows(true);
  AppDelegate delegate({"vellacort"}, windows, world.model());
  delegate.didFinishLaunching();
  ASSERT_NE(world.model().sessionService(), nullptr);
  ASSERT_TRUE(world.model().sessionService()->running());
  delegate.willTerminate();
  EXPECT_EQ(*world.processes.interrupts, 1);
  EXPECT_FALSE(world.model().sessionService()->running());
  // A second quit finds nothing left to interrupt.
  delegate.willTerminate();
  EXPECT_EQ(*world.processes.interrupts, 1);
}

TEST(AppDelegateTest, QuittingLeavesAServiceTheAppDidNotStartAlone) {
  ModelWorld world;
  world.up();
  Windows windows(true);
  AppDelegate delegate({"vellacort"}, windows, world.model());
  delegate.didFinishLaunching();
  delegate.willTerminate();
  EXPECT_EQ(world.model().sessionService(), nullptr);
  EXPECT_TRUE(world.processes.starts.empty());
}

TEST(WindowsFrameTest, TheMainWindowsFrameIsSavedUnlessTheHomeIsItsOwn) {
  for (const bool ownHome : {false, true}) {
    SCOPED_TRACE(ownHome);
    ModelWorld world;
    Windows windows(ownHome);
    windows.setFrameStore(&world.defaults);
    QWidget* main = windows.mainWindow(world.model());
    main->show();
    main->close();
    EXPECT_EQ(world.defaults.value(Windows::kFrameKey).has_value(), !ownHome);
  }
}

}  // namespace
}  // namespace vellacort::app
