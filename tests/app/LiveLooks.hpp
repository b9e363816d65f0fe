#pragma once
// What the real-window tests read off the screen a desk's app draws on: how
// much of it is drawn, where the window and its controls stand, what
// changed, the pairing code, the focus ring a Tab brings, the popover.
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LiveDesk.hpp"
#include "XScreen.hpp"
#include "support/QrReader.hpp"
#include "support/QtApp.hpp"

namespace vellacort::app::live {

// kFoldedToggle is where the sidebar toggle stands, from the window's
// leading edge, with the sidebar folded.
inline constexpr int kFoldedToggle = 20;

// drawnShare is the share of the screen that is not the server's black.
inline double drawnShare(const QImage& image) {
  if (image.isNull()) {
    return 0;
  }
  long drawn = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      drawn += (image.pixel(x, y) & 0xffffffu) != 0 ? 1 : 0;
    }
  }
  return static_cast<double>(drawn) / ((image.width() / 4.0) * (image.height() / 4.0));
}

// coloursIn counts the distinct colours in the middle of the screen, where
// the window's views are: text, marks and tints give many, a window whose
// views were not drawn one flat colour.
inline std::size_t coloursIn(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = image.height() / 5; y < image.height() * 9 / 10; y += 2) {
    for (int x = image.width() / 5; x < image.width() * 4 / 5; x += 2) {
      colours.insert(image.pixel(x, y));
    }
  }
  return colours.size();
}

// settled waits until the screen holds a drawn window and two looks agree,
// and gives that picture.
inline QImage settled(XScreen& screen) {
  QImage shot;
  until(
      [&] {
        const QImage now = screen.grab();
        const bool same = drawnShare(now) > 0.2 && now == shot;
        shot = now;
        return same;
      },
      30s);
  return shot;
}

// keep saves `shot` under the build folder's renders, for a person to look at.
inline void keep(const QImage& shot, const char* name) {
  testing::qtApp();
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(folder);
  EXPECT_TRUE(shot.save(folder + QStringLiteral("/") + QString::fromLatin1(name)));
}

// screenCode reads the pairing QR a person's phone would scan off the screen:
// the dark modules in the left column of the setup window at `window`, sampled at each
// module's centre, for the first version whose reading makes sense.
inline std::optional<std::string> screenCode(const QImage& shot, const QRect& window) {
  int left = shot.width();
  int top = shot.height();
  int right = -1;
  int bottom = -1;
  // The code stands at the setup window's left.
  const int windowLeft = window.left();
  for (int y = window.top(); y <= window.bottom(); ++y) {
    // Only the rows of the window's white page, below its banner.
    if (qGray(shot.pixel(windowLeft + 5, y)) < 200) {
      continue;
    }
    for (int x = windowLeft + 40; x < windowLeft + 300; ++x) {
      if (qGray(shot.pixel(x, y)) < 100) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) {
    return std::nullopt;
  }
  for (int version = 1; version <= 13; ++version) {
    const int count = 17 + 4 * version;
    const double module = (right - left + 1) / static_cast<double>(count);
    service::QrReader::Grid grid(static_cast<std::size_t>(count), std::vector<bool>(static_cast<std::size_t>(count)));
    for (int row = 0; row < count; ++row) {
      for (int column = 0; column < count; ++column) {
        const QRgb pixel =
            shot.pixel(left + static_cast<int>((column + 0.5) * module), top + static_cast<int>((row + 0.5) * module));
        grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = qGray(pixel) < 128;
      }
    }
    if (auto text = service::QrReader::read(grid); text && !text->empty()) {
      return text;
    }
  }
  return std::nullopt;
}

// drawnBox is the rectangle of the screen that is not the server's black:
// the one window this desktop shows, with its menu bar.
inline QRect drawnBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffffu) != 0) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

// inked tells whether the rectangle `area` of `image` holds a drawing (a
// symbol's strokes and their soft edges) rather than one flat colour.
inline bool inked(const QImage& image, const QRect& area) {
  std::set<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      colours.insert(image.pixel(x, y));
    }
  }
  return colours.size() >= 3;
}

// changedBox is the rectangle holding every pixel that differs between
// `before` and `after`, empty when none does.
inline QRect changedBox(const QImage& before, const QImage& after) {
  QRect box;
  for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
    for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) {
        box |= QRect(x, y, 1, 1);
      }
    }
  }
  return box;
}

// tabRingsTheToggle presses Tab on `screen`, whose main window is at
// `window`, and expects the focus ring on the strip's first control, the
// sidebar toggle, and nowhere else; `name` keeps the picture.
inline void tabRingsTheToggle(XScreen& screen, const QRect& window, const char* name) {
  ASSERT_EQ(960, window.width());
  const int top = window.bottom() + 1 - 640;
  const QRect toggle(window.left() + 174, top + 14, 28, 24);
  // A window just mapped shows what was under it until its view is drawn:
  // then the strip past the controls is the view's light ground, and the
  // toggle is drawn on it.
  const QPoint strip(window.left() + 600, top + 25);
  ASSERT_TRUE(until(
      [&] {
        const QImage now = screen.grab();
        return screen.onTop("Vellacort", toggle.center()) && qGray(now.pixel(strip)) > 200 && inked(now, toggle);
      },
      20s))
      << "the main window's view was not drawn on top";
  // The window takes the keyboard once it is shown: a Tab pressed before
  // would be the person's own haste, not the window's fault.
  ASSERT_TRUE(until([&] { return screen.keyboardIn("Vellacort"); }, kKeyboardLimit))
      << "the main window's view never took the keyboard: X has it on " << screen.keyboardHolder();
  // Only the strip is compared: the page below may be moving (a spinner, a
  // waiting dot) while Tab is pressed, which says nothing of the keyboard.
  const QRect band(window.left(), top, window.width(), 50);
  const QImage before = settled(screen).copy(band);
  const std::string holder = screen.keyboardHolder();
  screen.key("Tab");
  QImage ringed;
  until(
      [&] {
        ringed = settled(screen).copy(band);
        return ringed != before;
      },
      kKeyboardLimit);
  keep(settled(screen).copy(window), name);
  const QRect changed = changedBox(before, ringed).translated(band.topLeft());
  ASSERT_FALSE(changed.isEmpty()) << "Tab drew no focus ring: the window did not take the keyboard (X had it on "
                                  << holder << " as Tab was pressed, and has it on " << screen.keyboardHolder()
                                  << " now)";
  EXPECT_TRUE(toggle.adjusted(-6, -6, 6, 6).contains(changed))
      << "the ring is not on the sidebar toggle: it drew at " << changed.x() - window.left() << ", "
      << changed.y() - top << " " << changed.width() << " x " << changed.height();
  EXPECT_TRUE(changed.contains(toggle)) << "the ring does not go round the toggle";
}

// viewPoint is the screen point at (x, y) of the main window's view, in a
// `shot` of the main window alone.
inline QPoint viewPoint(const QImage& shot, int x, int y) {
  const QRect window = drawnBox(shot);
  return {window.left() + x, window.bottom() + 1 - 640 + y};
}

// sameShare is the share of the pixels `a` and `b` have alike.
inline double sameShare(const QImage& a, const QImage& b) {
  long same = 0;
  for (int y = 0; y < a.height(); y += 2) {
    for (int x = 0; x < a.width(); x += 2) {
      same += a.pixel(x, y) == b.pixel(x, y) ? 1 : 0;
    }
  }
  return static_cast<double>(same) / ((a.width() / 2.0) * (a.height() / 2.0));
}

// kPopoverArea is where the popover opens, under the test tray's icon at
// the screen's top-left corner, clear of the windows the app centres.
inline constexpr QRect kPopoverArea{0, 30, 260, 180};

// opensPopover clicks the test tray's icon and waits until the popover
// under it is drawn and still; `name` keeps the picture.
inline bool opensPopover(XScreen& screen, const char* name) {
  const QImage before = screen.grab().copy(kPopoverArea);
  screen.click(11, 11);
  QImage open;
  const bool opened = until(
      [&] {
        const QImage now = screen.grab().copy(kPopoverArea);
        const bool still = sameShare(now, before) < 0.5 && now == open;
        open = now;
        return still;
      },
      kKeyboardLimit);
  keep(screen.grab(), name);
  return opened;
}

// buttonRows gives the first and last row of the longest run, between
// `from` and `to`, of dark green pixels at column `x` of `shot`: the page's
// green button, hovered or not, which no line of text is as tall as, and
// which the black phone drawn below it is not. Nothing when no run is.
inline std::optional<std::pair<int, int>> buttonRows(const QImage& shot, int x, int from, int to) {
  std::optional<std::pair<int, int>> best;
  std::optional<int> run;
  for (int y = from; y <= to; ++y) {
    const QRgb pixel = y < to ? shot.pixel(x, y) : QRgb{};
    const bool dark = y < to && qGray(pixel) < 128 && qGreen(pixel) > qRed(pixel) + 16;
    if (dark && !run) {
      run = y;
    } else if (!dark && run) {
      if (y - *run >= 20 && (!best || y - 1 - *run > best->second - best->first)) {
        best = std::make_pair(*run, y - 1);
      }
      run.reset();
    }
  }
  return best;
}

}  // namespace vellacort::app::live
