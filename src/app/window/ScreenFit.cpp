#include "app/window/ScreenFit.hpp"

#include <algorithm>
#include <cmath>

namespace vellacort::app {

QRect ScreenFit::inward(const QRect& area, double ratio) {
  return ratio == std::floor(ratio) ? area : area.adjusted(1, 1, -1, -1);
}

QSize ScreenFit::room(const QMargins& frame, const QRect& area) {
  return QSize(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom())
      .expandedTo(QSize(1, 1));
}

QRect ScreenFit::centred(QSize wanted, const QMargins& frame, const QRect& area) {
  const QSize size = wanted.boundedTo(room(frame, area));
  const QSize framed = size.grownBy(frame);
  const QPoint corner(area.left() + (area.width() - framed.width()) / 2,
                      area.top() + (area.height() - framed.height()) / 2);
  return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

QRect ScreenFit::kept(const QRect& window, const QMargins& frame, const QRect& area) {
  const QSize size = window.size().boundedTo(room(frame, area));
  // The frame's corner may go from the area's first pixel to where its far
  // edge meets the area's far edge; a frame wider than the area (a room of
  // one pixel) starts at the area's first.
  const int x = std::clamp(window.left() - frame.left(), area.left(),
                           std::max(area.left(), area.right() + 1 - size.width() - frame.left() - frame.right()));
  const int y = std::clamp(window.top() - frame.top(), area.top(),
                           std::max(area.top(), area.bottom() + 1 - size.height() - frame.top() - frame.bottom()));
  return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

}  // namespace vellacort::app
