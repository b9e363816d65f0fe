// The main window of the real app on a desk of its own (LiveDesk.hpp), its
// service with a phone paired: as a person sees it, and the keyboard in it
// on each desktop. The pictures are kept under the build folder's renders
// (real-main-window.png and the rest).
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>

#include <memory>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"

namespace vellacort::app::live {
namespace {

// The app opened on a desktop whose service has a phone paired, so its
// main window shows, with the screen it is drawn on.
struct RealMainWindowTest : ::testing::Test {
  LiveDesk desk;
  e2e::KitPhone phone{"phone-a", "Kitchen phone"};
  std::unique_ptr<e2e::Child> app;
  std::unique_ptr<XScreen> screen;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(desk.up());
    ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    app = desk.app();
    ASSERT_TRUE(app->started());
    screen = std::make_unique<XScreen>(desk.display);
    ASSERT_TRUE(screen->open());
  }
};

TEST_F(RealMainWindowTest, TheMainWindowOpensOnARealServiceAndTheAppEndsCleanly) {
  // The window is drawn once the screen holds it and two looks agree.
  const QImage shot = settled(*screen);
  ASSERT_GT(drawnShare(shot), 0.4) << "no window was drawn";
  keep(shot, "real-main-window.png");
  // A window whose views were drawn: one whose views failed to load is one
  // flat colour under its menu.
  EXPECT_GT(coloursIn(shot), 40u) << "the window holds no drawn views";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
  // The service was not the app's own child: it is still serving.
  EXPECT_TRUE(desk.service->running());
}

// The live main window, as a person sees it: its view is 960 x 640 below
// the menu bar, with the page under a hairline 50 from the view's top, and
// the strip above it holds the sidebar toggle, Back and Forward where the
// screenshots show them; pressing the toggle folds the sidebar and brings
// the controls to the window's head.
TEST_F(RealMainWindowTest, TheMainWindowsStripHoldsItsControlsAboveA960By640View) {
  const QImage shot = settled(*screen);
  keep(shot, "real-main-strip.png");
  const QRect window = drawnBox(shot);
  ASSERT_EQ(960, window.width());
  // The view fills the window below its menu bar.
  const int top = window.bottom() + 1 - 640;
  ASSERT_GT(top, window.top()) << "no menu bar above the view";

  // The hairline under the strip runs across the detail column, 50 down.
  const int hairline = top + 50;
  const QRgb rule = shot.pixel(window.left() + 400, hairline);
  for (int x = window.left() + 214; x < window.right(); x += 7) {
    ASSERT_EQ(rule, shot.pixel(x, hairline)) << "no hairline 50 below the view's top, at x " << x - window.left();
  }
  EXPECT_NE(rule, shot.pixel(window.left() + 400, hairline - 3));

  // The controls, each 28 x 24, 14 from the view's top.
  const auto control = [&](const QImage& image, int x) {
    return inked(image, QRect(window.left() + x, top + 14, 28, 24));
  };
  EXPECT_TRUE(control(shot, 174)) << "no sidebar toggle";
  EXPECT_TRUE(control(shot, 222)) << "no Back";
  EXPECT_TRUE(control(shot, 250)) << "no Forward";
  EXPECT_FALSE(control(shot, 300)) << "the strip past the controls is empty";

  screen->click(window.left() + 188, top + 26);
  const QImage folded = settled(*screen);
  keep(folded, "real-main-strip-folded.png");
  EXPECT_TRUE(control(folded, kFoldedToggle)) << "the toggle did not move to the head";
  EXPECT_FALSE(control(folded, 174)) << "the toggle stayed beside the sidebar";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// The main window on each desktop a keyboard test runs on.
struct RealMainWindowKeysTest : RealMainWindowTest, ::testing::WithParamInterface<Desktop> {
  RealMainWindowKeysTest() { desk.managed = GetParam() == Desktop::openbox; }

  // opened waits for the main window, and on the late-focus desktop then
  // gives the keyboard to the outer window as a window manager does; it
  // gives the window's rectangle on the screen.
  QRect opened() {
    settled(*screen);
    const auto window = screen->window("Vellacort");
    EXPECT_TRUE(window) << "no main window is shown";
    if (GetParam() == Desktop::lateFocus) {
      EXPECT_TRUE(screen->focus("Vellacort"));
    }
    return window.value_or(QRect());
  }
};

INSTANTIATE_TEST_SUITE_P(Desktops, RealMainWindowKeysTest, kDesktops, desktopName);

// The main window takes the keyboard when it opens, whoever settles the
// focus last: a person who presses Tab without clicking first brings the
// focus ring to the strip's first control, the sidebar toggle.
TEST_P(RealMainWindowKeysTest, TheFirstTabWithoutAClickRingsTheSidebarToggle) {
  const QRect window = opened();
  ASSERT_NO_FATAL_FAILURE(tabRingsTheToggle(*screen, window, "real-main-first-tab.png"));

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// Space presses the control the keyboard is on: Tab brings the focus to
// the sidebar toggle, Space presses it, and the sidebar folds, bringing
// the toggle to the window's head.
TEST_P(RealMainWindowKeysTest, SpacePressesTheFocusedControl) {
  const QRect window = opened();
  ASSERT_EQ(960, window.width());
  const int top = window.bottom() + 1 - 640;
  const auto control = [&](const QImage& image, int x) {
    return inked(image, QRect(window.left() + x, top + 14, 28, 24));
  };
  ASSERT_TRUE(control(settled(*screen), 174));
  ASSERT_TRUE(until([&] { return screen->keyboardIn("Vellacort"); }, kKeyboardLimit))
      << "the main window's view never took the keyboard: X has it on " << screen->keyboardHolder();

  screen->key("Tab");
  screen->key("space");
  QImage folded;
  EXPECT_TRUE(until(
      [&] {
        folded = settled(*screen);
        return control(folded, kFoldedToggle) && !control(folded, 174);
      },
      kKeyboardLimit))
      << "Space did not press the sidebar toggle";
  keep(folded, "real-main-space.png");

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

}  // namespace
}  // namespace vellacort::app::live
