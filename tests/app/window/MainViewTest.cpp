// The main window's shell, drawn off screen over a model the test fills:
// where the title bar's controls stand with the sidebar open and closed,
// when back and forward dim, the page chosen by the model's pane, and the
// strip left for the title bar, for the model's bar and for others the view
// is given.
#include <gtest/gtest.h>

#include "app/core/Chrome.hpp"
#include "app/core/Spot.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using testing::PaneWorld;

constexpr QSize kWindow{960, 640};

// left is where `item` starts, from the window's leading edge.
qreal left(QQuickItem& item) { return item.mapToScene(QPointF(0, 0)).x(); }

// barOf gives the view the title bar {height, head} when it is not the
// model's own, which the view then keeps.
QString barOf(double height, double head) {
  if (height == Chrome::kHeight && head == Chrome::kHead) {
    return {};
  }
  return QStringLiteral("bar: ({height: %1, head: %2})").arg(height).arg(head);
}

// The live window and the screenshots draw the controls in the same places,
// and no window buttons of their own: the window manager draws those.
TEST(MainViewTest, TheControlsStandBesideTheSidebarOrAtTheHeadLiveAndRendered) {
  const struct {
    const char* why;
    bool open;
    double head;
    double toggle, back, forward;
  } kCases[] = {
      {"open", true, 88, 174, 222, 250},
      {"closed", false, 88, 88, 124, 152},
      {"closed, at the ordinary margin", false, 20, 20, 56, 84},
      {"open, a head past 174", true, 190, 190, 190 + 28 + 20, 190 + 56 + 20},
  };
  for (const auto& c : kCases) {
    for (const bool rendering : {true, false}) {
      SCOPED_TRACE(std::string(c.why) + (rendering ? ", rendered" : ", live"));
      PaneWorld panes;
      panes.model().setSidebarOpen(c.open);
      auto& scene = panes.show("MainView", kWindow, false,
                               QStringLiteral("rendering: %1; ").arg(rendering ? "true" : "false") + barOf(66, c.head));
      auto& toggle = scene.find("chrome-sidebar");
      EXPECT_DOUBLE_EQ(c.toggle, left(toggle));
      if (c.head < 174) {
        EXPECT_DOUBLE_EQ(c.back, left(scene.find("chrome-back")));
        EXPECT_DOUBLE_EQ(c.forward, left(scene.find("chrome-forward")));
      }
      EXPECT_DOUBLE_EQ(28, toggle.width());
      EXPECT_DOUBLE_EQ(24, toggle.height());
      EXPECT_EQ("Sidebar", scene.spoken(toggle));
      EXPECT_DOUBLE_EQ(c.open ? 213 : 0, left(scene.find("main-detail")));
      // Inside the strip above the page, 14 from the top.
      EXPECT_DOUBLE_EQ(14, toggle.mapToScene(QPointF(0, 0)).y());
      EXPECT_TRUE(toggle.isVisible());
      EXPECT_TRUE(scene.all("traffic-light").isEmpty());
    }
  }
}

TEST(MainViewTest, BackAndForwardDimUntilThereIsSomewhereToGo) {
  PaneWorld panes;
  auto& scene = panes.show("MainView", kWindow, false, "rendering: true");
  auto& back = scene.find("chrome-back");
  auto& forward = scene.find("chrome-forward");
  auto dimmed = [&](QQuickItem& control) {
    auto& symbol = scene.find("symbol", &control);
    return !control.isEnabled() && symbol.opacity() == 0.45 &&
           symbol.property("color").value<QColor>().rgba() == scene.brand().quiet().rgba();
  };
  EXPECT_TRUE(dimmed(back));
  EXPECT_TRUE(dimmed(forward));
  EXPECT_FALSE(dimmed(scene.find("chrome-sidebar")));

  panes.model().visit(Spot::Pane::secrets);
  scene.settle();
  EXPECT_FALSE(dimmed(back));
  EXPECT_TRUE(dimmed(forward));
  scene.click(back);
  EXPECT_EQ(Spot::Pane::home, panes.model().pane());
  EXPECT_TRUE(dimmed(back));
  EXPECT_FALSE(dimmed(forward));
  scene.click(forward);
  EXPECT_EQ(Spot::Pane::secrets, panes.model().pane());
}

TEST(MainViewTest, TheSidebarControlTogglesTheSidebar) {
  PaneWorld panes;
  auto& scene = panes.show("MainView", kWindow, false, "rendering: true");
  auto& home = scene.find("sidebar-home");
  EXPECT_DOUBLE_EQ(10, left(home));
  scene.click(home);  // the sidebar's rows visit through the same model
  EXPECT_EQ(Spot::Pane::home, panes.model().pane());
  scene.click(scene.find("chrome-sidebar"));
  EXPECT_FALSE(panes.model().sidebarOpen());
  scene.grab();  // rows place their items when the next frame is drawn
  EXPECT_DOUBLE_EQ(0, left(scene.find("main-detail")));
  EXPECT_DOUBLE_EQ(0, scene.find("main-sidebar").width());
  // Folded, the toggle stands at the ordinary margin: no window buttons
  // of another desktop keep room at the window's leading edge.
  EXPECT_DOUBLE_EQ(20, left(scene.find("chrome-sidebar")));
  scene.click(scene.find("chrome-sidebar"));
  EXPECT_TRUE(panes.model().sidebarOpen());
}

// The focus ring round the sidebar toggle is drawn whole, folded or not:
// the ring stands 4 outside the control, before the bar's head when the
// toggle stands there.
TEST(MainViewTest, TheSidebarTogglesFocusRingIsDrawnWholeFoldedOrNot) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "folded");
    PaneWorld panes;
    panes.model().setSidebarOpen(open);
    auto& scene = panes.show("MainView", kWindow, false, "rendering: true");
    auto& toggle = scene.find("chrome-sidebar");
    toggle.forceActiveFocus(Qt::TabFocusReason);
    auto& ring = scene.find("focus-ring", &toggle);
    ASSERT_TRUE(ring.isVisible());
    const QColor mark = scene.brand().mark();
    // The ring's left and right edges, halfway down.
    for (const qreal x : {0.5, ring.width() - 1.5}) {
      EXPECT_EQ(mark.rgba(), scene.pixel(ring, QPointF(x, ring.height() / 2)).rgba()) << "at " << x;
    }
    scene.keep(open ? "main-toggle-focus" : "main-toggle-focus-folded");
  }
}

TEST(MainViewTest, ThePaneChoosesThePageAndOnlySecretsIsScrolledByTheShell) {
  PaneWorld panes;
  panes.serve(testing::ModelWorld::statusReply(1));
  auto& scene = panes.show("MainView", kWindow, false, "rendering: true");
  EXPECT_NO_THROW(scene.find("home-deck"));
  EXPECT_THROW(scene.find("secrets-scroll"), std::runtime_error);
  scene.keep("main-home");
  panes.model().visit(Spot::Pane::secrets);
  scene.settle();
  EXPECT_THROW(scene.find("home-deck"), std::runtime_error);
  EXPECT_NO_THROW(scene.find("secrets-title", &scene.find("secrets-scroll")));
  scene.keep("main-secrets");
  panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
  scene.settle();
  EXPECT_NO_THROW(scene.find("settings-rail"));
  scene.keep("main-settings");
  panes.show("MainView", kWindow, true, "rendering: true").keep("main-settings-dark");
}

TEST(MainViewTest, TheStripAboveThePageIsAtMost50High) {
  for (const double height : {38.0, 66.0}) {
    SCOPED_TRACE(height);
    PaneWorld panes;
    auto& scene = panes.show("MainView", kWindow, false, barOf(height, 88));
    EXPECT_DOUBLE_EQ(std::min(height, 50.0), scene.find("main-strip").height());
    EXPECT_DOUBLE_EQ(std::min(height, 50.0) + 1, scene.find("main-page").y());
  }
}

TEST(MainViewTest, ARenderedPageIsCutOffInsteadOfScrolled) {
  PaneWorld panes;
  nlohmann::json reply = testing::ModelWorld::statusReply(1);
  for (int index = 0; index < 20; ++index) {
    reply["secrets"].push_back("secret-" + std::to_string(index));
  }
  panes.serve(reply);
  panes.model().visit(Spot::Pane::secrets);
  auto& scene = panes.show("MainView", {960, 560}, false, "rendering: true");
  auto& scroll = scene.find("secrets-scroll");
  EXPECT_FALSE(scroll.property("interactive").toBool());
  EXPECT_FALSE(scene.find("scrolled-bar", &scroll).isVisible());
  EXPECT_GT(scroll.property("contentHeight").toReal(), scroll.height());
  scene.keep("main-secrets-cut");
  auto& live = panes.show("MainView", {960, 560}).find("secrets-scroll");
  EXPECT_TRUE(live.property("interactive").toBool());
}

// inView is true when the whole of `item` shows in the scene's window.
bool inView(testing::QuickScene& scene, QQuickItem& item) {
  const QRectF box(item.mapToScene(QPointF(0, 0)), item.size());
  return QRectF(QPointF(0, 0), scene.window().size()).contains(box);
}

// A window a small screen keeps smaller than the view's usual least (or
// a scale of 2) lays the view out narrower down to its own least, and
// scrolls what does not fit then, with its bars; the control the keyboard
// moves to is scrolled into view. With room enough nothing scrolls.
TEST(MainViewTest, InAWindowTooSmallTheViewScrollsToWhatTheKeyboardReaches) {
  PaneWorld panes;
  panes.serve(testing::ModelWorld::statusReply(1));
  panes.model().visit(Spot::Pane::settings, Spot::Section::devices);
  auto& roomy = panes.show("MainView", {820, 560});
  EXPECT_FALSE(roomy.find("main-fit").property("interactive").toBool());
  EXPECT_FALSE(roomy.find("fitted-vertical").isVisible());
  EXPECT_FALSE(roomy.find("fitted-horizontal").isVisible());
  EXPECT_TRUE(inView(roomy, roomy.find("device-forget")));
  EXPECT_TRUE(inView(roomy, roomy.find("sidebar-settings")));

  auto& scene = panes.show("MainView", {640, 360});
  auto& fit = scene.find("main-fit");
  EXPECT_TRUE(fit.property("interactive").toBool());
  EXPECT_DOUBLE_EQ(760, fit.property("contentWidth").toReal());
  EXPECT_DOUBLE_EQ(360, fit.property("contentHeight").toReal());
  EXPECT_TRUE(scene.find("fitted-horizontal").isVisible());
  EXPECT_FALSE(scene.find("fitted-vertical").isVisible());
  // The sidebar's foot stands in the window's height.
  EXPECT_TRUE(inView(scene, scene.find("sidebar-settings")));
  QQuickItem& forget = scene.find("device-forget");
  ASSERT_FALSE(inView(scene, forget)) << "the devices' Forget fits: nothing to scroll to";
  forget.forceActiveFocus(Qt::TabFocusReason);
  scene.settle();
  EXPECT_TRUE(inView(scene, forget));
  scene.keep("main-small-forget");
  // Back to the strip's first control, the view scrolls back.
  scene.find("chrome-sidebar").forceActiveFocus(Qt::TabFocusReason);
  scene.settle();
  EXPECT_TRUE(inView(scene, scene.find("chrome-sidebar")));

  // Lower than the view's least, it scrolls up and down too.
  auto& low = panes.show("MainView", {640, 300});
  EXPECT_TRUE(low.find("fitted-vertical").isVisible());
  EXPECT_DOUBLE_EQ(340, low.find("main-fit").property("contentHeight").toReal());
}

}  // namespace
}  // namespace vellacort::app
