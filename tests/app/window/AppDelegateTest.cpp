#include "app/window/AppDelegate.hpp"

#include <gtest/gtest.h>

#include "app/core/UpdaterWorld.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using testing::ModelWorld;
using testing::waitFor;

bool windowShown(QWidget* window) { return window != nullptr && window->isVisible(); }

TEST(AppDelegateTest, LaunchBringsTheServiceUpThenOpensTheLaunchWindowAndChecksForUpdates) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(1));
  test::UpdaterWorld updates;
  updates.serveFeed(test::feedFor("1.2.0"));
  Windows windows(world.model(), true);
  AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
  delegate.setUpdater(updates.updater());
  delegate.didFinishLaunching();
  world.scheduler.runDue();
  ASSERT_TRUE(waitFor([&] { return windowShown(windows.existingMain()); }));
  EXPECT_FALSE(world.service->sent("status").empty());
  EXPECT_TRUE(waitFor([&] { return updates.feedReads() == 1; }));
  EXPECT_TRUE(updates.repeater->task) << "no hourly check";
}

// A "--shots" anywhere, even given last where the entry ignores it, leaves
// the app a tray item: no model, service, window or update check starts.
TEST(AppDelegateTest, AnyShotsSwitchSkipsEveryPieceOfLaunchWork) {
  ModelWorld world;
  world.up();
  test::UpdaterWorld updates;
  updates.serveFeed(test::feedFor("1.2.0"));
  Windows windows(world.model(), true);
  AppDelegate delegate({"vellacort", "--window-hold", "--shots"}, windows, world.model(), world.supervisor());
  delegate.setUpdater(updates.updater());
  delegate.didFinishLaunching();
  world.scheduler.advance(std::chrono::seconds(10));
  EXPECT_TRUE(world.service->calls().empty());
  EXPECT_TRUE(world.processes.runs.empty());
  EXPECT_EQ(windows.existingMain(), nullptr);
  EXPECT_EQ(windows.existingSetup(), nullptr);
  // What a check would have read has long arrived by now.
  EXPECT_FALSE(waitFor([&] { return updates.feedReads() > 0; }, std::chrono::milliseconds(500)));
  EXPECT_FALSE(updates.repeater->task) << "an hourly check was set up";
}

TEST(AppDelegateTest, AReopenWithNoWindowRepeatsTheLaunchChoice) {
  ModelWorld world;
  world.up(ModelWorld::statusReply(0));
  world.model().refresh();
  Windows windows(world.model(), true);
  AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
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
  Windows windows(world.model(), true);
  AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
  delegate.didFinishLaunching();
  ASSERT_NE(world.supervisor().child(), nullptr);
  ASSERT_TRUE(world.supervisor().child()->running());
  delegate.willTerminate();
  EXPECT_EQ(*world.processes.interrupts, 1);
  EXPECT_FALSE(world.supervisor().child()->running());
  // A second quit finds nothing left to interrupt.
  delegate.willTerminate();
  EXPECT_EQ(*world.processes.interrupts, 1);
}

TEST(AppDelegateTest, QuittingLeavesAServiceTheAppDidNotStartAlone) {
  ModelWorld world;
  world.up();
  Windows windows(world.model(), true);
  AppDelegate delegate({"vellacort"}, windows, world.model(), world.supervisor());
  delegate.didFinishLaunching();
  delegate.willTerminate();
  EXPECT_EQ(world.supervisor().child(), nullptr);
  EXPECT_TRUE(world.processes.starts.empty());
}

TEST(WindowsFrameTest, TheMainWindowsFrameIsSavedUnlessTheHomeIsItsOwn) {
  for (const bool ownHome : {false, true}) {
    SCOPED_TRACE(ownHome);
    ModelWorld world;
    Windows windows(world.model(), ownHome);
    windows.setFrameStore(&world.defaults);
    QWidget* main = windows.mainWindow();
    main->show();
    main->close();
    EXPECT_EQ(world.defaults.value(Windows::kFrameKey).has_value(), !ownHome);
  }
}

}  // namespace
}  // namespace vellacort::app
