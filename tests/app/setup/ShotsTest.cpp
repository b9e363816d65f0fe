// The screenshot mode's demo states as its views draw them: the idle demo's
// service is installed and the waiting demo's runs for this session only,
// and asking the demo to install or start the service starts no program.
#include "app/setup/Shots.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/setup/DemoWorld.hpp"
#include "app/setup/SetupViews.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

std::int64_t demoNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// shotScene draws `view` over the model of `world`, as the screenshot mode
// sets it up.
std::unique_ptr<QuickScene> shotScene(DemoWorld& world, const QString& view, QSize size, const QString& more = {}) {
  testing::SceneOptions options;
  options.size = size;
  options.objects.append({QStringLiteral("world"), &world.model()});
  return std::make_unique<QuickScene>(QStringLiteral("import QtQuick\n") + view + QStringLiteral(" { width: ") +
                                          QString::number(size.width()) + QStringLiteral("; height: ") +
                                          QString::number(size.height()) + QStringLiteral("; app: world; ") + more +
                                          QStringLiteral(" }"),
                                      options);
}

TEST(ShotsTest, TheIdleShotsShowAnInstalledServiceAndTheWaitingPopoverItsNote) {
  SetupViews::registerTypes();
  const struct {
    const char* shot;
    bool note;
  } kPopovers[] = {{"menubar-idle", false}, {"menubar-waiting", true}};
  for (const auto& c : kPopovers) {
    SCOPED_TRACE(c.shot);
    DemoWorld world(demoNow());
    ASSERT_TRUE(Shots::stage(c.shot, world, demoNow()));
    EXPECT_EQ(!c.note, world.model().status().installed);
    auto scene = shotScene(world, "PopoverView", {300, 440});
    EXPECT_EQ(c.note, scene->find("popover-session-only").isVisible());
  }

  DemoWorld world(demoNow());
  ASSERT_TRUE(Shots::stage("window-settings-service", world, demoNow()));
  auto scene = shotScene(world, "MainView", {960, 640}, "rendering: true");
  EXPECT_EQ("Installed. Comes back after a restart.", scene->text("service-state"));
  EXPECT_TRUE(scene->find("service-reinstall").isVisible());
  EXPECT_FALSE(scene->find("service-install").isVisible());
}

TEST(ShotsTest, ANameNoShotHasStagesNothing) {
  DemoWorld world(demoNow());
  EXPECT_FALSE(Shots::stage("window-nowhere", world, demoNow()));
  EXPECT_FALSE(Shots::stage("menubar-idle-dark", world, demoNow()));
}

// Whatever the demo is asked, no service program runs: the sentences say
// the screenshot mode runs none.
TEST(ShotsTest, AskingTheDemoForTheServiceStartsNoProgram) {
  DemoWorld world(demoNow());
  world.installed = false;
  ASSERT_TRUE(Shots::stage("window-settings-service", world, demoNow()));
  AppModel& model = world.model();
  model.install();
  ASSERT_TRUE(model.lastError().has_value());
  EXPECT_EQ("could not start the service: the screenshot mode runs no program", model.lastError()->toStdString());
  // A service that does not answer is brought up: its home is made first.
  world.replies["status"] = {{"ok", false}};
  model.bringUp();
  ASSERT_TRUE(model.lastError().has_value());
  EXPECT_EQ("could not run vellacort-service: the screenshot mode runs no program", model.lastError()->toStdString());
}

}  // namespace
}  // namespace vellacort::app
