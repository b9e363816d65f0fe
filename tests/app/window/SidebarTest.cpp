// The main window's sidebar over a model fed by a stand-in service.
#include <gtest/gtest.h>

#include "app/core/AppModel.hpp"
#include "app/window/Brand.hpp"
#include "support/ModelWorld.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::ModelWorld;
using testing::QuickScene;

// Draws the sidebar alone in a 212 by 640 scene and checks its rows, badge, host and service lines
// against the model's state. Each test builds one fixture, which gives the model a status reply
// before the scene exists, then makes changes through clicks or on the model itself. After a
// change made on the model, the scene is settled before its items are read, so that the bindings
// have caught up.
constexpr const char* kSidebar = R"(
  import QtQuick
  Sidebar { objectName: "sidebar"; height: 640 }
)";

// A sidebar over `world`'s model, whose service answers with `status`.
struct SidebarScene {
  // The reply is read by the model before the scene is built, so the first drawing already shows
  // this status.
  explicit SidebarScene(nlohmann::json status, bool dark = false) {
    world.up(std::move(status));
    world.model().refresh();
    testing::SceneOptions options;
    options.size = QSize(212, 640);
    options.dark = dark;
    options.properties = {{"model", QVariant::fromValue<QObject*>(&world.model())}};
    scene = std::make_unique<QuickScene>(kSidebar, options);
  }
  AppModel& model() { return world.model(); }
  QQuickItem& row(const char* name) { return scene->find(name); }

  // Declared before the scene so that it is destroyed after it: the scene's QML holds a pointer to
  // this world's model.
  ModelWorld world;
  std::unique_ptr<QuickScene> scene;
};

// Changes two fields of the usual reply and keeps the rest. A count of 0 hides the badge, and an
// empty host makes the line read "this computer".
nlohmann::json pendingStatus(int pending, const std::string& host) {
  nlohmann::json reply = ModelWorld::statusReply();
  reply["pending"] = pending;
  reply["host"] = host;
  return reply;
}

TEST(SidebarTest, HomeIsChosenAndCarriesTheWaitingCount) {
  SidebarScene sidebar(pendingStatus(3, "studio.local"));
  auto& scene = *sidebar.scene;
  auto& home = sidebar.row("sidebar-home");
  EXPECT_TRUE(home.property("chosen").toBool());
  // Rows share the inner names face, title and badge, so each lookup is given the row to search
  // under.
  EXPECT_EQ(scene.brand().plate(), scene.color("face", "color", &home));
  // QColor's own equality also compares the colour spec and 16-bit channels; rgba() compares the
  // 8-bit values alone.
  EXPECT_EQ(QColor(Qt::white).rgba(), scene.color("title", "color", &home).rgba());
  auto& badge = scene.find("badge", &home);
  EXPECT_TRUE(badge.isVisible());
  EXPECT_EQ("3", badge.property("text").toString());
  EXPECT_EQ(QColor(Qt::white).rgba(), badge.property("color").value<QColor>().rgba());
  EXPECT_EQ("Home", scene.spoken(home));
  for (const char* name : {"sidebar-secrets", "sidebar-settings"}) {
    SCOPED_TRACE(name);
    auto& row = sidebar.row(name);
    EXPECT_FALSE(row.property("chosen").toBool());
    EXPECT_FALSE(scene.find("badge", &row).isVisible());
    EXPECT_EQ(scene.brand().ink().rgba(), scene.color("title", "color", &row).rgba());
  }
  EXPECT_EQ("studio.local", scene.text("sidebar-host"));
  scene.keep("sidebar");
}

TEST(SidebarTest, ChoosingARowVisitsItsPlaceAndTheHighlightFollows) {
  SidebarScene sidebar(pendingStatus(3, ""));
  auto& scene = *sidebar.scene;
  scene.click(sidebar.row("sidebar-settings"));
  EXPECT_EQ(Spot::Pane::settings, sidebar.model().pane());
  EXPECT_TRUE(sidebar.row("sidebar-settings").property("chosen").toBool());
  auto& home = sidebar.row("sidebar-home");
  EXPECT_FALSE(home.property("chosen").toBool());
  // Away from Home its waiting count turns to the waiting colour.
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("badge", "color", &home).rgba());
  scene.click(sidebar.row("sidebar-secrets"));
  EXPECT_EQ(Spot::Pane::secrets, sidebar.model().pane());
  sidebar.model().goBack();  // a move made elsewhere moves the highlight too
  scene.settle();
  EXPECT_TRUE(sidebar.row("sidebar-settings").property("chosen").toBool());
  // Two visits forward, to settings and secrets, and one move back leave one step.
  EXPECT_EQ(1, sidebar.model().step());
}

TEST(SidebarTest, NoWaitingRequestsNoBadgeAndNoHostThisComputer) {
  SidebarScene sidebar(pendingStatus(0, ""));
  auto& scene = *sidebar.scene;
  EXPECT_FALSE(scene.find("badge", &sidebar.row("sidebar-home")).isVisible());
  EXPECT_EQ("this computer", scene.text("sidebar-host"));
}

TEST(SidebarTest, ALongHostIsShortenedInTheMiddleOnOneLine) {
  SidebarScene sidebar(pendingStatus(0, "a-very-long-machine-name-that-goes-on-and-on.example.internal"));
  auto& host = sidebar.scene->find("sidebar-host");
  EXPECT_EQ(1, host.property("lineCount").toInt());
  // One line by itself would also hold for a text that simply ran on; truncated shows that it was
  // cut to fit.
  EXPECT_TRUE(host.property("truncated").toBool());
  // The bound works out at 147 of the scene's 212 pixels.
  EXPECT_LE(host.width(), 212 - 14 - 28 - 9 - 14);
}

TEST(SidebarTest, TheServiceLineSaysRunningStartingOrNotAnsweringAsTheHeadlineDoes) {
  SidebarScene sidebar(pendingStatus(0, ""));
  auto& scene = *sidebar.scene;
  EXPECT_EQ("Running", scene.text("sidebar-state-text"));
  EXPECT_EQ(scene.brand().mark(), scene.color("sidebar-state-dot"));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("sidebar-state-text").rgba());

  sidebar.world.down();
  sidebar.model().refresh();
  scene.settle();
  EXPECT_EQ("Not answering", scene.text("sidebar-state-text"));
  // The short wording and the model's full headline are checked together, so that one cannot
  // change its meaning without the other.
  EXPECT_EQ("The service is not answering", sidebar.model().headline());
  EXPECT_EQ(scene.brand().quiet(), scene.color("sidebar-state-dot"));

  sidebar.model().bringUp();  // the stand-in stays down: the bring-up waits between polls
  ASSERT_TRUE(sidebar.model().starting());
  scene.settle();
  EXPECT_EQ("Starting", scene.text("sidebar-state-text"));
  EXPECT_EQ(scene.brand().waiting(), scene.color("sidebar-state-dot"));
}

TEST(SidebarTest, DrawsInTheDarkAppearance) {
  SidebarScene sidebar(pendingStatus(2, "studio.local"), true);
  // The expected ink comes from this scene's own brand, so it follows the dark appearance instead
  // of a fixed colour.
  EXPECT_EQ(sidebar.scene->brand().ink().rgba(),
            sidebar.scene->color("title", "color", &sidebar.row("sidebar-secrets")).rgba());
  sidebar.scene->keep("sidebar-dark");
}

}  // namespace
}  // namespace vellacort::app
