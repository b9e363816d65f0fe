// The tray's popover over a model the test fills through a scripted
// service: its title and dot, the headline and detail, the vault line, the
// note for a service that is not installed, which buttons it offers and
// what their presses ask of the host.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "app/core/UpdaterWorld.hpp"
#include "app/setup/Popover.hpp"
#include "app/setup/SetupViews.hpp"
#include "support/PaneWorld.hpp"

namespace vellacort::app {
namespace {

using nlohmann::json;
using testing::ModelWorld;
using testing::PaneWorld;
using testing::QuickScene;

constexpr QSize kPopover{300, 420};

struct PopoverWorld {
  PopoverWorld() { SetupViews::registerTypes(); }

  // serve makes the service answer `status` with `phones` phones and the
  // other fields given; "installed" says whether the login agent is
  // registered.
  void serve(int phones, json more = json::object()) {
    panes.world.agent.registered = more.value("installed", false);
    more.erase("installed");
    json reply = ModelWorld::statusReply(phones);
    reply.update(more);
    panes.serve(std::move(reply));
  }
  QuickScene& show(bool dark = false) {
    return panes.show("PopoverView", kPopover, dark,
                      "property var asked: []; onOpenApp: asked = asked.concat(['open']); "
                      "onPairAnother: asked = asked.concat(['pair']); onQuit: asked = asked.concat(['quit'])");
  }
  QStringList asked(QuickScene& scene) { return scene.root().property("asked").toStringList(); }

  PaneWorld panes;
};

bool popoverShown(QuickScene& scene, const char* name) { return scene.find(name).isVisible(); }

TEST(PopoverViewTest, ARunningServiceWithAPhoneNamesTheHostThePhoneAndItsSecrets) {
  PopoverWorld popover;
  popover.serve(1, {{"host", "demo-laptop"}, {"secrets", {"gmail", "sheets"}}, {"installed", true}});
  auto& scene = popover.show();
  EXPECT_EQ("demo-laptop", scene.text("popover-title"));
  EXPECT_EQ(scene.brand().mark().rgba(), scene.color("popover-dot").rgba());
  EXPECT_EQ(popover.panes.model().headline(), scene.text("popover-headline"));
  EXPECT_EQ(popover.panes.model().detail(), scene.text("popover-detail"));
  EXPECT_EQ(scene.brand().quiet().rgba(), scene.color("popover-detail").rgba());
  EXPECT_EQ("phone 0 · gmail, sheets", scene.text("popover-vault"));
  EXPECT_FALSE(popoverShown(scene, "popover-session-only"));
  EXPECT_FALSE(popoverShown(scene, "popover-update"));
  scene.keep("popover-idle");
  popover.show(true).keep("popover-idle-dark");
}

TEST(PopoverViewTest, WhatTheServiceAndPhonesSayDecidesTheOptionalLines) {
  struct Case {
    const char* name;
    bool up;
    int phones;
    json more;
    const char* title;
    const char* vault;  // nullptr: no vault line
    bool note;
    bool pair;
  };
  const Case cases[] = {
      // Down from the start, with no home's file to say how many phones it
      // has: pairing is not offered while that is unknown.
      {"down", false, 0, json::object(), "Vellacort", nullptr, false, false},
      {"not installed", true, 0, {{"installed", false}}, "Vellacort", nullptr, true, true},
      {"nothing announced", true, 1, {{"installed", true}}, "Vellacort", "phone 0 · nothing announced", false, false},
      {"two phones, first named",
       true,
       2,
       {{"installed", true}, {"max_phones", 3}},
       "Vellacort",
       "phone 0 · nothing announced",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopoverWorld popover;
    if (c.up) {
      popover.serve(c.phones, c.more);
    }
    auto& scene = popover.show();
    EXPECT_EQ(c.title, scene.text("popover-title"));
    EXPECT_EQ((c.up ? scene.brand().mark() : scene.brand().quiet()).rgba(), scene.color("popover-dot").rgba());
    EXPECT_EQ(c.vault != nullptr, popoverShown(scene, "popover-vault"));
    if (c.vault != nullptr) {
      EXPECT_EQ(c.vault, scene.text("popover-vault"));
    }
    EXPECT_EQ(c.note, popoverShown(scene, "popover-session-only"));
    EXPECT_EQ(c.pair, popoverShown(scene, "popover-pair"));
  }
}

TEST(PopoverViewTest, AWaitingRequestColoursTheDetailAndThePressesReachTheHost) {
  PopoverWorld popover;
  popover.panes.world.service->replies["request.pending"] = {
      {"ok", true}, {"requests", {{{"id", "r1"}, {"summary", "http.request"}, {"expires_at", 4000000000}}}}};
  popover.serve(0, {{"installed", true}});
  auto& scene = popover.show();
  EXPECT_EQ(scene.brand().waiting().rgba(), scene.color("popover-detail").rgba());
  scene.click(scene.find("popover-open"));
  scene.click(scene.find("popover-pair"));
  scene.click(scene.find("popover-quit"));
  EXPECT_EQ(QStringList({"open", "pair", "quit"}), popover.asked(scene));
  scene.keep("popover-waiting");
}

// shownPopover is the window the popover shows, or null.
QQuickWindow* shownPopover() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->isVisible() && quick->flags().testFlag(Qt::Tool)) {
      return quick;
    }
  }
  return nullptr;
}

// Each opening starts from the first button: the button the person Tabbed
// to last time (Open Vellacort) does not keep the keyboard, so Tab, Return
// opens the app again rather than reaching Quit.
TEST(PopoverViewTest, EachOpeningStartsFromTheFirstButton) {
  PopoverWorld world;
  world.serve(1, {{"installed", true}});
  Popover popover(world.panes.model());
  std::vector<QString> asked;
  QObject::connect(&popover, &Popover::openRequested, [&] { asked.push_back("open"); });
  QObject::connect(&popover, &Popover::quitRequested, [&] { asked.push_back("quit"); });
  const auto tabReturn = [&] {
    QQuickWindow* window = shownPopover();
    if (window == nullptr) {
      return QString();
    }
    QString focused;
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
      for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
      }
      if (key == Qt::Key_Tab && window->activeFocusItem() != nullptr) {
        focused = window->activeFocusItem()->objectName();
      }
    }
    return focused;
  };
  for (const int opening : {1, 2, 3}) {
    SCOPED_TRACE(opening);
    popover.toggle(QRect(900, 0, 24, 24));
    ASSERT_TRUE(testing::waitFor([&] { return popover.shown(); }));
    EXPECT_EQ("popover-open", tabReturn());
    // Open Vellacort hid it; a second press of the icon would too.
    if (popover.shown()) {
      popover.toggle(QRect());
    }
  }
  EXPECT_EQ(std::vector<QString>({"open", "open", "open"}), asked);
}

// A screen lower than the popover (a large scale, a small screen) gives it
// less room than it would take: it is as high as the room, and scrolls,
// the control the keyboard moves to coming into view.
TEST(PopoverViewTest, InLessRoomThanItTakesThePopoverScrollsToWhatTheKeyboardReaches) {
  PopoverWorld popover;
  popover.serve(1, {{"host", "demo-laptop"}});
  testing::SceneOptions options;
  options.size = {300, 160};
  options.objects.append({QStringLiteral("world"), &popover.panes.model()});
  QuickScene scene("import QtQuick\nPopoverView { width: 300; app: world; room: 160 }", options);
  scene.settle();
  QQuickItem& root = scene.root();
  ASSERT_GT(root.implicitHeight(), 160);
  EXPECT_DOUBLE_EQ(160, root.height());
  EXPECT_TRUE(scene.find("popover-fit").property("interactive").toBool());
  EXPECT_TRUE(scene.find("fitted-vertical").isVisible());
  QQuickItem& quit = scene.find("popover-quit");
  const auto inView = [&](QQuickItem& item) {
    const QRectF box(item.mapToScene(QPointF(0, 0)), item.size());
    return QRectF(0, 0, 300, 160).contains(box);
  };
  ASSERT_FALSE(inView(quit));
  quit.forceActiveFocus(Qt::TabFocusReason);
  scene.settle();
  EXPECT_TRUE(inView(quit));

  // With room enough it is its own height and nothing scrolls.
  QuickScene roomy("import QtQuick\nPopoverView { width: 300; app: world; room: 2000 }", options);
  EXPECT_DOUBLE_EQ(roomy.root().implicitHeight(), roomy.root().height());
  EXPECT_FALSE(roomy.find("popover-fit").property("interactive").toBool());
}

TEST(PopoverViewTest, ThePopoverStandsUnderItsIconAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize size(300, 260);
  struct Case {
    const char* name;
    QRect icon;
    QPoint at;
  };
  const Case cases[] = {
      {"top bar, middle", QRect(900, 0, 24, 24), QPoint(762, 24 + Popover::kGap)},
      {"top bar, right edge", QRect(1890, 0, 24, 24), QPoint(1620, 24 + Popover::kGap)},
      {"bottom panel", QRect(100, 1050, 24, 30), QPoint(0, 1050 - Popover::kGap - 260)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QRect(c.at, size), Popover::placement(c.icon, size, screen));
  }
  // Taller than the screen: as high as the screen, and on it.
  EXPECT_EQ(QRect(762, 0, 300, 1080), Popover::placement(QRect(900, 0, 24, 24), QSize(300, 1400), screen));
}

// A newer release is offered with Download only where this build can
// install it; without a release key the popover says so in its place.
TEST(PopoverViewTest, ABuildThatCannotInstallOffersNoDownload) {
  for (const bool installs : {true, false}) {
    SCOPED_TRACE(installs ? "a release key" : "none");
    test::UpdaterWorld updates;
    if (!installs) {
      updates.settings.releaseKey = "";
    }
    updates.serveFeed(test::feedFor("1.3.0", "/pkg/Vellacort.deb", 1, std::string(64, 'a'), "Faster pairing."));
    updates.check();
    PopoverWorld popover;
    popover.serve(1);
    testing::SceneOptions options;
    options.size = kPopover;
    options.objects = {{"world", &popover.panes.model()}, {"updates", &updates.updater()}};
    QuickScene scene("import QtQuick\nPopoverView { width: 300; height: 420; app: world; updater: updates }", options);
    ASSERT_TRUE(popoverShown(scene, "popover-update"));
    EXPECT_EQ(installs, popoverShown(scene, "popover-download"));
    EXPECT_TRUE(popoverShown(scene, "popover-later"));
    EXPECT_EQ(!installs, popoverShown(scene, "popover-update-refused"));
    if (!installs) {
      EXPECT_EQ("This build has no release key to check a package with, so it installs no updates.",
                scene.text("popover-update-refused"));
    }
  }
}

}  // namespace
}  // namespace vellacort::app
