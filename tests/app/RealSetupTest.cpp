// The real app's setup window on a desk of its own (LiveDesk.hpp): Escape in
// it, a phone paired through it with the keyboard alone, and Return on its
// last screen.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>

#include <optional>
#include <string>
#include <thread>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"

namespace vellacort::app::live {
namespace {

// Escape closes the setup window a person opened from the main window to
// pair another phone, and leaves the first run's setup window open: there
// it is the way into the app.
TEST(RealSetupTest, EscapeClosesOnlyTheWindowPairingAnotherPhone) {
  const struct Case {
    const char* name;
    bool another;
  } cases[] = {{"first run", false}, {"pairing another phone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDesk desk;
    desk.maxPhones = 2;
    ASSERT_NO_FATAL_FAILURE(desk.up());
    e2e::KitPhone phone("phone-a", "Kitchen phone");
    if (c.another) {
      ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    }
    auto app = desk.app();
    ASSERT_TRUE(app->started());
    XScreen screen(desk.display);
    ASSERT_TRUE(screen.open());
    const QImage before = settled(screen);
    ASSERT_GT(drawnShare(before), 0.2) << "no window was drawn";
    if (c.another) {
      // The home page's "Add a phone".
      ASSERT_EQ(960, drawnBox(before).width());
      const QPoint add = viewPoint(before, 386, 591);
      screen.click(add.x(), add.y());
    }
    QImage open = before;
    until(
        [&] {
          open = settled(screen);
          return !c.another || sameShare(open, before) < 0.9;
        },
        10s);
    ASSERT_LT(sameShare(open, before), c.another ? 0.9 : 1.01) << "no setup window opened";
    keep(open, c.another ? "real-escape-another.png" : "real-escape-first-run.png");
    ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
        << "the setup window's view never took the keyboard: X has it on " << screen.keyboardHolder();
    const std::optional<QRect> shown = screen.window("Set up Vellacort");
    ASSERT_TRUE(shown) << "X shows no setup window";

    screen.key("Escape");
    if (c.another) {
      QImage after;
      EXPECT_TRUE(until(
          [&] {
            after = settled(screen);
            return sameShare(after, before) > 0.98;
          },
          kKeyboardLimit))
          << "the pairing window stayed open";
    } else {
      // Long enough for a window to close, were Escape to close it: this
      // pause looks for something that must not happen.
      std::this_thread::sleep_for(1s);
      // The welcome's film moves on, so its pixels say nothing: X still
      // shows the window, under its title, where it was.
      EXPECT_EQ(screen.window("Set up Vellacort"), shown) << "Escape closed the first run's setup window";
      EXPECT_GT(drawnShare(settled(screen)), 0.2) << "Escape closed the first run's setup window";
    }
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(15000ms), 0);
  }
}

// The first run's setup window on each desktop a keyboard test runs on.
struct RealSetupKeysTest : ::testing::TestWithParam<Desktop> {};

INSTANTIATE_TEST_SUITE_P(Desktops, RealSetupKeysTest, kDesktops, desktopName);

// A person who never touches the mouse: at the first launch, Tab brings a
// focus ring to the welcome's button without a click, whoever settles the
// focus last, Return presses the step's main button wherever the focus is,
// and the phone scans the code the screen then shows.
TEST_P(RealSetupKeysTest, APhoneIsPairedThroughTheSetupWindowWithTheKeyboardAlone) {
  LiveDesk desk;
  desk.managed = GetParam() == Desktop::openbox;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  settled(screen);
  const auto window = screen.window("Set up Vellacort");
  ASSERT_TRUE(window) << "no setup window is shown";
  if (GetParam() == Desktop::lateFocus) {
    ASSERT_TRUE(screen.focus("Set up Vellacort"));
  }
  // The welcome's left half, which holds the button and stays still while
  // the film plays on the right.
  const QRect button = QRect(window->topLeft(), QSize(window->width() / 2, window->height()));
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
      << "the setup window's view never took the keyboard: X has it on " << screen.keyboardHolder();
  const QImage welcome = settled(screen).copy(button);

  screen.key("Tab");
  QImage focused;
  until(
      [&] {
        focused = settled(screen).copy(button);
        return focused != welcome;
      },
      kKeyboardLimit);
  EXPECT_NE(welcome, focused) << "Tab drew no focus ring: the window did not take the keyboard";
  keep(focused, "real-setup-focus.png");
  screen.key("Tab", true);
  screen.key("Tab");

  // Welcome, then the pairing step's "Put a QR on the screen".
  screen.key("Return");
  until([&] { return settled(screen).copy(button) != focused; }, kKeyboardLimit);
  screen.key("Return");
  std::optional<std::string> url;
  const bool read = until(
      [&] {
        url = screenCode(screen.grab(), *window);
        return url.has_value();
      },
      20s);
  keep(screen.grab(), "real-setup-pairing.png");
  ASSERT_TRUE(read) << "no pairing code came up";
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pair(phone, *url));

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// The setup window's last screen takes Return: a person at the test step,
// which starts with the keyboard on its main button, Tabs to "Skip for
// now" and presses Return, which takes that button away
// with its screen; the done screen comes up with the keyboard on "Open
// Vellacort", so the next Return opens the main window.
TEST(RealSetupTest, ReturnOnTheSetupWindowsLastScreenOpensTheApp) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  auto app = desk.tracedApp({{"VELLACORT_SETUP_STEP", "test"}});
  ASSERT_TRUE(app->started());
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(until([&] { return screen.window("Set up Vellacort").has_value(); }, 20s)) << "no setup window";
  const QRect window = *screen.window("Set up Vellacort");
  // The screen's middle, which holds "Ask my phone" and then the
  // done screen, and the footer, which holds "Skip for now".
  const QRect middle = window.adjusted(0, 60, 0, -90);
  const QRect footer = window.adjusted(0, window.height() - 90, 0, 0);
  settled(screen);
  // Each key is pressed once the one before it has changed the part of the
  // window it should, so none arrives before the window can take it.
  const auto press = [&](const char* key, const QRect& part) {
    const QImage before = screen.grab().copy(part);
    screen.key(key);
    return until([&] { return screen.grab().copy(part) != before; }, 10s);
  };
  // The keyboard is the window's once X gives it: a Tab pressed before would
  // be the person's own haste. The step starts with the keyboard on its main
  // button, "Ask my phone", or takes it there when the service's first
  // answer brings that button; Tab moves it on to "Skip for now".
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Set up Vellacort"); }, kKeyboardLimit))
      << "the setup window never took the keyboard: X has it on " << screen.keyboardHolder();
  ASSERT_TRUE(press("Tab", footer)) << "Tab brought no focus ring to Skip for now; X has the keyboard on "
                                    << screen.keyboardHolder() << "; the app's words of it:\n"
                                    << traceOf(desk.traced, {"focus", "keyboard"});
  ASSERT_TRUE(press("Return", middle)) << "Return on Skip for now did not move to the last screen";
  keep(screen.grab().copy(window), "real-setup-done.png");
  screen.key("Return");
  EXPECT_TRUE(until(
      [&] {
        const auto main = screen.window("Vellacort");
        return main && main->width() == 960;
      },
      20s))
      << "Return on the last screen opened no main window";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

}  // namespace
}  // namespace vellacort::app::live
