#pragma once
// Chrome holds the main window's title-bar geometry, which the window's
// shell lays itself out by. The window manager draws the window's own title
// bar outside the window, so nothing is measured: the shell draws the app's
// controls in a strip of its own by this fixed bar, which the model
// publishes. A plain value, in points.
#include <QObject>

namespace vellacort::app::Chrome {

// kHeight and kHead are the bar the live window lays itself out by. The
// head is the ordinary margin: a Linux window's own buttons are drawn by
// its window manager outside the window, so nothing inside needs room.
inline constexpr double kHeight = 66.0;
inline constexpr double kHead = 20.0;

struct Bar {
  Q_GADGET
  Q_PROPERTY(double height MEMBER height)
  Q_PROPERTY(double head MEMBER head)

 public:
  // height is the height of the title bar and toolbar; head the distance
  // from the window's leading edge to the title-bar controls with the
  // sidebar folded.
  double height = kHeight;
  double head = kHead;
  friend bool operator==(const Bar&, const Bar&) = default;
};

}  // namespace vellacort::app::Chrome
