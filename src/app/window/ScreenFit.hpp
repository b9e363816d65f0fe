#pragma once
// ScreenFit sizes and places a window within the part of its screen the
// desktop leaves to windows (the screen less its panels), frame and all, so
// that a small screen or a large scale never puts a window's title bar, menu
// bar or buttons out of reach: a window larger than that room is made as
// large as the room, and one standing partly outside it is moved in. The
// window's own rectangle is what Qt sets (the frame a window manager draws
// round it not counted); `frame` is that frame's width on each side.
// Pure; callable from any thread.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace vellacort::app::ScreenFit {

// kGuessedFrame is the frame taken for a window the window manager has not
// framed yet: a title bar and thin borders. It errs large, as a frame
// guessed too large costs a few pixels on a small screen and one guessed too
// small puts a title bar off it; once a window is framed, its own counts.
inline constexpr QMargins kGuessedFrame{4, 32, 4, 4};

// inward is `area`, as Qt gives it in points at a scale of `ratio` screen
// pixels a point, made one point smaller on every side where the ratio is
// not whole: points are rounded to whole numbers there, which may reach half
// a pixel past the screen's own edge, as the frame's rounded width may fall
// short of it.
QRect inward(const QRect& area, double ratio);

// room is the largest window that `area` holds with `frame` round it, at
// least 1 x 1.
QSize room(const QMargins& frame, const QRect& area);

// centred is a window `wanted` large, or as large as the room where it is
// larger, whose frame stands in the middle of `area`.
QRect centred(QSize wanted, const QMargins& frame, const QRect& area);

// kept is `window`, made no larger than the room and moved as little as
// brings its frame inside `area`.
QRect kept(const QRect& window, const QMargins& frame, const QRect& area);

}  // namespace vellacort::app::ScreenFit
