#include "app/window/Windows.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "app/core/UpdaterWorld.hpp"
#include "support/ModelWorld.hpp"

namespace vellacort::app {
namespace {

using testing::ModelWorld;
using testing::waitFor;
using Step = Onboarding::Step;

// A model whose service answers with `phones` paired phones, and windows
// of their own over it.
struct WindowsTest : ::testing::Test {
  ModelWorld world;
  Windows windows{world.model(), true};

  AppModel& model(int phones) {
    world.up(ModelWorld::statusReply(phones));
    world.model().refresh();
    return world.model();
  }

  void TearDown() override { ::unsetenv(Windows::kSetupStepKey); }

  static bool shown(QWidget* window) { return window != nullptr && window->isVisible(); }
};

TEST_F(WindowsTest, LaunchShowsTheMainWindowWithAPhoneAndSetupWithout) {
  AppModel& unpaired = model(0);
  windows.openOnLaunch();
  ASSERT_TRUE(waitFor([&] { return shown(windows.existingSetup()); }));
  EXPECT_EQ(windows.existingSetup()->windowTitle(), "Set up Vellacort");
  EXPECT_EQ(windows.existingSetup()->size(), QSize(720, 560));
  EXPECT_EQ(unpaired.flow(), Onboarding(Step::welcome, Onboarding::Mode::firstRun));
  EXPECT_EQ(windows.existingMain(), nullptr);
  EXPECT_EQ(windows.policy(), Windows::Policy::regular);

  // The same windows over the model, now with a phone paired.
  model(1);
  windows.openOnLaunch();
  ASSERT_TRUE(waitFor([&] { return shown(windows.existingMain()); }));
  EXPECT_EQ(windows.existingMain()->windowTitle(), "Vellacort");
}

// The main window's view is 960 x 640 when it opens and never less than
// 820 x 560, whatever the window's menu bar takes above it.
TEST_F(WindowsTest, TheMainViewIsItsFullSizeBelowTheMenuBar) {
  model(1);
  windows.present(windows.mainWindow());
  auto* main = qobject_cast<QMainWindow*>(windows.existingMain());
  ASSERT_TRUE(waitFor([&] { return shown(main); }));
  const QWidget* content = main->findChild<QWidget*>("content");
  ASSERT_NE(content, nullptr);
  const int menu = main->menuBar()->isNativeMenuBar() ? 0 : main->menuBar()->height();
  EXPECT_GT(menu, 0) << "this platform draws the menu bar in the window";
  EXPECT_TRUE(waitFor([&] { return content->size() == QSize(960, 640); }))
      << content->width() << "x" << content->height();
  EXPECT_EQ(main->size(), QSize(960, 640 + menu));
  main->resize(1, 1);
  EXPECT_TRUE(waitFor([&] { return content->size() == QSize(820, 560); }))
      << content->width() << "x" << content->height();
  EXPECT_EQ(main->minimumSize(), QSize(820, 560 + menu));
}

// A window placed partly off the screen (a frame saved there, a screen
// taken away) is brought back within the screen's available area, frame and
// all, when it is shown, and keeps its size where that fits.
TEST_F(WindowsTest, AWindowPlacedOffTheScreenIsBroughtBackWhole) {
  model(1);
  QWidget* main = windows.mainWindow();
  const QSize size = main->size();
  const QRect area = main->screen()->availableGeometry();
  main->move(area.topLeft() - QPoint(300, 200));
  windows.present(main);
  ASSERT_TRUE(waitFor([&] { return shown(main); }));
  EXPECT_TRUE(waitFor([&] { return area.contains(main->frameGeometry()); }))
      << main->frameGeometry().x() << "," << main->frameGeometry().y();
  EXPECT_EQ(size, main->size());
}

// On a screen too small for them (a small laptop, or a scale of 2), each
// window is as large as the screen has room for, its frame within the
// screen's available area, and the main window may be made that small,
// though never smaller than its usual least where the screen has room: a
// window shown on a larger screen first too, whose least was then that.
TEST_F(WindowsTest, OnASmallScreenEachWindowTakesTheRoomThereIsFrameAndAll) {
  model(1);
  windows.present(windows.mainWindow());
  ASSERT_TRUE(waitFor([&] { return shown(windows.existingMain()); }));
  ASSERT_TRUE(waitFor([&] { return windows.existingMain()->minimumWidth() >= 820; }));
  const auto screens = QGuiApplication::screens();
  const auto small = std::find_if(screens.begin(), screens.end(), [](QScreen* s) { return s->name() == "small"; });
  ASSERT_NE(small, screens.end()) << "the test platform has no small screen";
  const QRect area = (*small)->availableGeometry();
  auto* main = qobject_cast<QMainWindow*>(windows.mainWindow());
  for (QWidget* window : {static_cast<QWidget*>(main), windows.setupWindow()}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    window->move(area.topLeft() + QPoint(20, 20));
    windows.present(window);
    ASSERT_TRUE(waitFor([&] { return shown(window); }));
    EXPECT_TRUE(waitFor([&] { return area.contains(window->frameGeometry()); }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
        << "x" << window->frameGeometry().height();
    // As large as the room: no wider than the area, and wider than most
    // of it.
    EXPECT_GT(window->width(), area.width() - 20);
    EXPECT_GT(window->height(), area.height() - 50);
  }
  const int menu = main->menuBar()->isNativeMenuBar() ? 0 : main->menuBar()->height();
  EXPECT_LT(main->findChild<QWidget*>("content")->minimumHeight(), 560);
  EXPECT_LE(main->minimumHeight(), area.height());
  EXPECT_GE(main->minimumHeight(), menu);
}

TEST_F(WindowsTest, AStepNamedInTheEnvironmentOpensSetupThereEvenWithAPhone) {
  const struct {
    const char* value;
    bool forced;
  } kCases[] = {{"test", true}, {"done", true}, {"TEST", false}, {"finish", false}, {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    ::setenv(Windows::kSetupStepKey, c.value, 1);
    AppModel& paired = model(1);
    paired.setFlow(Onboarding(Step::pair, Onboarding::Mode::anotherPhone));
    Windows fresh(paired, true);
    fresh.openOnLaunch();
    if (c.forced) {
      ASSERT_TRUE(waitFor([&] { return shown(fresh.existingSetup()); }));
      EXPECT_EQ(paired.flow(), Onboarding(*Onboarding::stepNamed(c.value), Onboarding::Mode::firstRun));
      EXPECT_EQ(fresh.existingMain(), nullptr);
    } else {
      ASSERT_TRUE(waitFor([&] { return shown(fresh.existingMain()); }));
      EXPECT_EQ(fresh.existingSetup(), nullptr);
    }
  }
}

TEST_F(WindowsTest, ClosingTheLastWindowMakesTheAppTrayOnly) {
  model(1);
  windows.present(windows.setupWindow());
  windows.present(windows.mainWindow());
  ASSERT_TRUE(waitFor([&] { return shown(windows.existingMain()) && shown(windows.existingSetup()); }));
  windows.existingMain()->close();
  windows.demoteIfEmpty();
  EXPECT_EQ(windows.policy(), Windows::Policy::regular);
  windows.existingSetup()->close();
  EXPECT_TRUE(waitFor([&] { return windows.policy() == Windows::Policy::accessory; }));
  // A closed window is kept and shown again.
  QWidget* main = windows.existingMain();
  windows.present(windows.mainWindow());
  EXPECT_EQ(windows.existingMain(), main);
  EXPECT_TRUE(waitFor([&] { return shown(main); }));
  EXPECT_EQ(windows.policy(), Windows::Policy::regular);
}

TEST_F(WindowsTest, TheMainMenuIsInstalledOnce) {
  model(1);
  auto* main = qobject_cast<QMainWindow*>(windows.mainWindow());
  ASSERT_NE(main, nullptr);
  windows.installMainMenu();
  windows.installMainMenu();
  QStringList titles;
  for (const QAction* action : main->menuBar()->actions()) {
    titles << action->text();
  }
  EXPECT_EQ(titles, (QStringList{"Vellacort", "Edit", "Go", "Window"}));
  const auto items = [&](int index) {
    QStringList out;
    for (const QAction* action : main->menuBar()->actions()[index]->menu()->actions()) {
      out << (action->isSeparator() ? "-" : action->text() + " " + action->shortcut().toString());
    }
    return out;
  };
  EXPECT_EQ(items(0), (QStringList{"About Vellacort ", "-", "Hide Vellacort Ctrl+H", "-", "Quit Vellacort Ctrl+Q"}));
  EXPECT_EQ(items(1), (QStringList{"Cut Ctrl+X", "Copy Ctrl+C", "Paste Ctrl+V", "Select All Ctrl+A"}));
  EXPECT_EQ(items(2), (QStringList{"Back Ctrl+[", "Forward Ctrl+]", "-", "Show Sidebar Meta+Ctrl+S"}));
  EXPECT_EQ(items(3), (QStringList{"Close Ctrl+W", "Minimise Ctrl+M"}));
}

TEST_F(WindowsTest, TheGoMenuMovesTheModelTheWindowsDraw) {
  AppModel& paired = model(1);
  auto* main = qobject_cast<QMainWindow*>(windows.mainWindow());
  ASSERT_NE(main, nullptr);
  const auto go = [&](const QString& title) {
    for (QAction* action : main->menuBar()->actions()[2]->menu()->actions()) {
      if (action->text() == title) {
        action->trigger();
        return;
      }
    }
    ADD_FAILURE() << "no Go item " << title.toStdString();
  };
  paired.visit(Spot::Pane::secrets);
  go("Back");
  EXPECT_EQ(paired.pane(), Spot::Pane::home);
  go("Forward");
  EXPECT_EQ(paired.pane(), Spot::Pane::secrets);
  go("Show Sidebar");
  EXPECT_FALSE(paired.sidebarOpen());
  go("Show Sidebar");
  EXPECT_TRUE(paired.sidebarOpen());
}

// Settings' "Quit Vellacort" ends the app's event loop as the menu's Quit
// does; the app's exit code says which ended it, the button or the guard.
TEST_F(WindowsTest, SettingsQuitEndsTheAppAsTheMenuDoes) {
  AppModel& paired = model(1);
  paired.visit(Spot::Pane::settings, Spot::Section::devices);
  auto* main = qobject_cast<QMainWindow*>(windows.mainWindow());
  ASSERT_NE(main, nullptr);
  auto* view = qobject_cast<QQuickView*>(main->property("view").value<QObject*>());
  ASSERT_NE(view, nullptr);
  QQuickItem* quit = view->rootObject()->findChild<QQuickItem*>("settings-quit");
  ASSERT_NE(quit, nullptr);
  constexpr int kNotEnded = 7;
  QTimer::singleShot(0, quit, [quit] { QMetaObject::invokeMethod(quit, "clicked"); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNotEnded); });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

// The updater the windows are given reaches the main window's service
// settings, whether the window was made before or after.
TEST_F(WindowsTest, TheServiceSettingsReadTheUpdaterTheWindowsAreGiven) {
  AppModel& paired = model(1);
  paired.visit(Spot::Pane::settings, Spot::Section::service);
  test::UpdaterWorld updates("0.1.0");
  for (const bool madeFirst : {true, false}) {
    SCOPED_TRACE(madeFirst ? "window made first" : "updater given first");
    Windows these(paired, true);
    if (madeFirst) {
      these.mainWindow();
    }
    these.setUpdater(updates.updater());
    auto* view = qobject_cast<QQuickView*>(these.mainWindow()->property("view").value<QObject*>());
    ASSERT_NE(view, nullptr);
    QString line;
    EXPECT_TRUE(waitFor([&] {
      const auto* fact = view->rootObject()->findChild<QQuickItem*>("fact-version");
      const auto* value = fact != nullptr ? fact->findChild<QQuickItem*>("value") : nullptr;
      line = value != nullptr ? value->property("text").toString() : QString();
      return line == QStringLiteral("0.1.0 · not checked yet");
    })) << line.toStdString();
  }
}

TEST_F(WindowsTest, PairingAnotherPastTheLimitShowsTheDevices) {
  AppModel& atLimit = model(1);
  windows.pairAnother();
  ASSERT_TRUE(waitFor([&] { return shown(windows.existingMain()); }));
  EXPECT_EQ(atLimit.pane(), Spot::Pane::settings);
  EXPECT_EQ(atLimit.section(), Spot::Section::devices);
  EXPECT_EQ(windows.existingSetup(), nullptr);
  EXPECT_TRUE(world.service->sent("pair.open").empty());
}

TEST(DecimalTest, NumbersHaveADigitAfterThePoint) {
  EXPECT_EQ(decimal(52), "52.0");
  EXPECT_EQ(decimal(66.5), "66.5");
  EXPECT_EQ(decimal(1000), "1000.0");
  EXPECT_EQ(decimal(0.1), "0.1");
  EXPECT_EQ(decimal(-3), "-3.0");
}

}  // namespace
}  // namespace vellacort::app
