// Sizing and placing a window within the part of its screen the desktop
// leaves to windows, frame and all: a window that fits keeps its size and
// is centred or moved as little as keeps it on the screen; one larger than
// the room takes the room; a frame counts on every side.
#include "app/window/ScreenFit.hpp"

#include <gtest/gtest.h>

namespace vellacort::app {
namespace {

// A 800 x 600 screen with a 24 high panel along its top, and a frame of a
// 20 high title bar, 1 wide borders and a 5 high handle at the foot.
const QRect kArea(0, 24, 800, 576);
const QMargins kFrame(1, 20, 1, 5);

// At a scale of 1.5 a point is rounded to whole pixels: a 1366 x 768 screen
// under a 24-pixel panel reads as 911 x 496 points from (0, 16), half a
// pixel past its edge; a point in from each side stays on the screen. A
// whole scale rounds nothing.
TEST(ScreenFitTest, AFractionalScaleKeepsAPointInFromEachEdge) {
  const QRect points(0, 16, 911, 496);
  EXPECT_EQ(QRect(1, 17, 909, 494), ScreenFit::inward(points, 1.5));
  EXPECT_EQ(points, ScreenFit::inward(points, 1.0));
  EXPECT_EQ(points, ScreenFit::inward(points, 2.0));
}

TEST(ScreenFitTest, TheRoomIsTheAreaLessTheFrameAndNeverNothing) {
  EXPECT_EQ(QSize(798, 551), ScreenFit::room(kFrame, kArea));
  EXPECT_EQ(QSize(800, 576), ScreenFit::room(QMargins(), kArea));
  EXPECT_EQ(QSize(1, 1), ScreenFit::room(QMargins(50, 50, 50, 50), QRect(0, 0, 60, 60)));
}

TEST(ScreenFitTest, ACentredWindowsFrameStandsInTheMiddleOfTheArea) {
  const struct Case {
    const char* name;
    QSize wanted;
    QRect area;
    QRect expected;
  } cases[] = {
      {"fits", QSize(720, 500), kArea, QRect(QPoint(39 + 1, 24 + 25 + 20), QSize(720, 500))},
      {"too wide and too tall: the room", QSize(960, 659), kArea, QRect(QPoint(1, 24 + 20), QSize(798, 551))},
      {"too tall only", QSize(720, 659), kArea, QRect(QPoint(39 + 1, 24 + 20), QSize(720, 551))},
      {"an area away from the origin (a second screen)", QSize(720, 500), QRect(1280, 100, 800, 600),
       QRect(QPoint(1280 + 39 + 1, 100 + 37 + 20), QSize(720, 500))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = ScreenFit::centred(c.wanted, kFrame, c.area);
    EXPECT_EQ(c.expected, placed);
    EXPECT_TRUE(c.area.contains(placed.marginsAdded(kFrame)));
  }
}

TEST(ScreenFitTest, AKeptWindowMovesAsLittleAsBringsItsFrameInside) {
  const struct Case {
    const char* name;
    QRect window;
    QRect expected;
  } cases[] = {
      {"inside already: unchanged", QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},
      {"its title bar above the area", QRect(100, 30, 400, 300), QRect(100, 24 + 20, 400, 300)},
      {"off the left edge", QRect(-80, 100, 400, 300), QRect(1, 100, 400, 300)},
      {"off the right and bottom edges", QRect(700, 500, 400, 300), QRect(800 - 1 - 400, 600 - 5 - 300, 400, 300)},
      {"larger than the room, off the top left", QRect(-80, -30, 960, 659), QRect(1, 24 + 20, 798, 551)},
      {"larger than the room, inside on its left", QRect(10, 100, 960, 300), QRect(1, 100, 798, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect kept = ScreenFit::kept(c.window, kFrame, kArea);
    EXPECT_EQ(c.expected, kept);
    EXPECT_TRUE(kArea.contains(kept.marginsAdded(kFrame)));
  }
}

// A window without a frame (the tray's popover) is kept on the screen
// itself, and no larger; an area too small for a window and its frame gets
// the least of windows with its frame at the area's corner.
TEST(ScreenFitTest, AFramelessWindowAndATinyAreaStayInside) {
  EXPECT_EQ(QRect(500, 24, 300, 576), ScreenFit::kept(QRect(700, 0, 300, 900), QMargins(), kArea));
  const QRect tiny(0, 0, 10, 10);
  EXPECT_EQ(QRect(4, 32, 2, 1), ScreenFit::kept(QRect(200, 200, 400, 300), ScreenFit::kGuessedFrame, tiny));
}

}  // namespace
}  // namespace vellacort::app
