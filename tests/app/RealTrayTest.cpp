// The real app's tray icon and its popover on a desk of its own
// (LiveDesk.hpp) whose tray is the test's: opening and closing it by mouse
// and keyboard, on a busy desktop, and a tray that comes up late.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>

#include <optional>
#include <thread>

#include "LiveApp.hpp"
#include "LiveDesk.hpp"
#include "LiveLooks.hpp"
#include "XScreen.hpp"

namespace vellacort::app::live {
namespace {

// Escape hides the popover the tray icon opened, on a desktop whose tray
// is the test's own.
TEST(RealTrayTest, EscapeHidesThePopover) {
  LiveDesk desk;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  const QImage main = settled(screen);
  // The icon, where the tray shows it.
  screen.click(11, 11);
  QImage open;
  ASSERT_TRUE(until(
      [&] {
        open = settled(screen);
        return sameShare(open, main) < 0.99;
      },
      10s))
      << "the tray icon opened no popover";
  keep(open, "real-popover.png");
  // Left alone, it stays.
  std::this_thread::sleep_for(1s);
  ASSERT_LT(sameShare(settled(screen), main), 0.99) << "the popover hid by itself";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();

  screen.key("Escape");
  EXPECT_TRUE(until([&] { return sameShare(settled(screen), main) > 0.995; }, kKeyboardLimit))
      << "the popover stayed open";
  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// Opened from the popover with the keyboard (Tab to "Open Vellacort",
// Return), on a desktop with a window manager and a tray, the main window
// takes the keyboard: after it was closed, and over the first run's setup
// window, which the window manager would hand the keyboard back to as the
// popover hides.
TEST(RealTrayTest, TheMainWindowOpenedFromThePopoverTakesTheKeyboard) {
  const struct Case {
    const char* name;
    bool paired;
  } cases[] = {{"the main window closed", true}, {"the setup window open", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDesk desk;
    desk.managed = true;
    ASSERT_NO_FATAL_FAILURE(desk.up());
    e2e::KitPhone phone("phone-a", "Kitchen phone");
    if (c.paired) {
      ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
    }
    XScreen screen(desk.display);
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(screen.hostTray());
    auto app = desk.app();
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
    const char* shown = c.paired ? "Vellacort" : "Set up Vellacort";
    ASSERT_TRUE(until([&] { return screen.window(shown).has_value(); }, 20s)) << "no " << shown << " window";
    if (c.paired) {
      ASSERT_TRUE(screen.close("Vellacort"));
      ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit))
          << "the main window did not close";
    }

    // The icon, where the tray shows it; then the popover's first button.
    ASSERT_TRUE(opensPopover(screen, c.paired ? "real-popover-again.png" : "real-popover-first-run.png"))
        << "the tray icon opened no popover";
    ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
        << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();
    screen.key("Tab");
    screen.key("Return");
    std::optional<QRect> window;
    ASSERT_TRUE(until(
        [&] {
          window = screen.window("Vellacort");
          return window && window->width() == 960;
        },
        kKeyboardLimit))
        << "Tab and Return in the popover opened no main window";
    ASSERT_NO_FATAL_FAILURE(tabRingsTheToggle(
        screen, *window, c.paired ? "real-main-from-popover.png" : "real-main-from-popover-over-setup.png"));

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(15000ms), 0);
  }
}

// The popover forgets its focus between openings: Tab to "Open Vellacort"
// and Escape in one opening, then Tab and Return in the next, open the main
// window again, where a kept focus would have moved on to Quit and ended
// the app.
TEST(RealTrayTest, EachOpeningOfThePopoverStartsFromItsFirstButton) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  const QImage closed = screen.grab().copy(kPopoverArea);

  ASSERT_TRUE(opensPopover(screen, "real-popover-first-opening.png")) << "the tray icon opened no popover";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();
  const QImage first = screen.grab().copy(kPopoverArea);
  screen.key("Tab");
  ASSERT_TRUE(until([&] { return screen.grab().copy(kPopoverArea) != first; }, kKeyboardLimit))
      << "Tab drew no focus ring in the popover";
  screen.key("Escape");
  ASSERT_TRUE(until([&] { return sameShare(screen.grab().copy(kPopoverArea), closed) > 0.99; }, kKeyboardLimit))
      << "Escape left the popover open";

  // One click, however soon after Escape: a person clicks once.
  ASSERT_TRUE(opensPopover(screen, "real-popover-second-opening.png")) << "the tray icon opened no popover again";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard again: X has it on " << screen.keyboardHolder();
  screen.key("Tab");
  screen.key("Return");
  EXPECT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, kServiceLimit))
      << "Tab and Return in the second opening opened no main window";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// A press of the icon the app reads together with the Escape that closed
// the last opening opens the popover again: the app, busy, reads both at
// once and shows the popover again before it hears that the keyboard left
// the last opening, and the window manager, busy too, gives the keyboard
// to the new opening only after that. The late word of the last opening
// leaves the new one open.
TEST(RealTrayTest, APressReadWithTheEscapeThatClosedThePopoverOpensItAgain) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  const QImage closed = screen.grab().copy(kPopoverArea);
  ASSERT_TRUE(opensPopover(screen, "real-popover-before-busy.png")) << "the tray icon opened no popover";
  ASSERT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover never took the keyboard: X has it on " << screen.keyboardHolder();

  // Well past Qt's double-click interval (400 ms) after the first press,
  // so the press is read as a press of its own: a press read as the second
  // of a double click is the next test's.
  std::this_thread::sleep_for(1s);
  // Escape and the press wait for the app together.
  ASSERT_TRUE(desk.holdManager(true));
  app->signal(SIGSTOP);
  screen.key("Escape");
  screen.click(11, 11);
  app->signal(SIGCONT);
  // The app read Escape: X took the keyboard from the window it hid (the
  // window manager, stopped, still shows its frame). The new showing waits
  // on the window manager.
  ASSERT_TRUE(until([&] { return !screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "Escape left the popover with the keyboard";
  // Qt tells of the keyboard going to none of its windows 100 ms after X
  // does, when it came to no other meanwhile: this gives that word time to
  // come while the window manager still stands, as it would on a busy
  // desktop. A slower app only hears it later, when the new opening may
  // already hold the keyboard, and the test then asks less, never more.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(desk.holdManager(false));

  QImage open;
  EXPECT_TRUE(until(
      [&] {
        const QImage now = screen.grab().copy(kPopoverArea);
        const bool still = sameShare(now, closed) < 0.5 && now == open;
        open = now;
        return still;
      },
      kKeyboardLimit))
      << "the press read with Escape opened no popover";
  keep(screen.grab(), "real-popover-busy.png");
  EXPECT_TRUE(until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit))
      << "the popover opened again never took the keyboard: X has it on " << screen.keyboardHolder();

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// Each press of the icon opens or closes the popover, however quick: three
// presses the app reads at once (Qt reads the second as a double click)
// leave it open, and holding the keyboard. On a busy desktop the window
// manager may frame the first opening only after the app asked to close
// it and open it again, let it go as asked, and drop the asking to show
// the next while that unmapping is on its way: the app shows it again.
TEST(RealTrayTest, EveryPressOfTheIconTogglesThePopoverEvenInADoubleClick) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(screen.hostTray());
  auto app = desk.tracedApp();
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app asked the tray to take no icon";
  ASSERT_TRUE(until([&] { return screen.window("Vellacort").has_value(); }, 20s)) << "no main window";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";

  app->signal(SIGSTOP);
  for (int press = 0; press < 3; ++press) {
    screen.click(11, 11);
  }
  app->signal(SIGCONT);
  const bool held = until([&] { return screen.keyboardAt(kPopoverArea.center()); }, kKeyboardLimit);
  // The app's trace tells the presses, the openings and X's word of them
  // in the order the app read them.
  ASSERT_TRUE(held) << "three presses left no popover holding the keyboard: X has it on " << screen.keyboardHolder()
                    << "\n"
                    << traceOf(desk.traced, {"tray", "popover"});
  keep(screen.grab(), "real-popover-three-presses.png");

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

// A tray that comes up after the app, as a panel starting late at login
// does, gets the app's icon, which then opens the popover; until it came,
// the main window was there.
TEST(RealTrayTest, ATrayThatComesUpAfterTheAppTakesItsIcon) {
  LiveDesk desk;
  desk.managed = true;
  ASSERT_NO_FATAL_FAILURE(desk.up());
  e2e::KitPhone phone("phone-a", "Kitchen phone");
  ASSERT_NO_FATAL_FAILURE(desk.pairOpened(phone));
  XScreen screen(desk.display);
  ASSERT_TRUE(screen.open());
  auto app = desk.app();
  ASSERT_TRUE(app->started());
  settled(screen);
  ASSERT_TRUE(screen.window("Vellacort")) << "no main window while there is no tray";

  ASSERT_TRUE(screen.hostTray());
  ASSERT_TRUE(screen.dockIcon(20s)) << "the app gave the tray that came up later no icon";
  ASSERT_TRUE(screen.close("Vellacort"));
  ASSERT_TRUE(until([&] { return !screen.window("Vellacort"); }, kKeyboardLimit)) << "the main window did not close";
  EXPECT_TRUE(opensPopover(screen, "real-late-tray.png")) << "the docked icon opened no popover";

  app->signal(SIGTERM);
  EXPECT_EQ(app->finish(15000ms), 0);
}

}  // namespace
}  // namespace vellacort::app::live
