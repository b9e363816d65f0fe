#pragma once
// Chrome holds the main window's title-bar geometry, which the window's
// shell lays itself out by. The desktop draws the title bar here, with
// nothing of the app's in it, so the bar is fixed; the model publishes it.
// A plain value, in points.
#include <QObject>

namespace vellacort::app::Chrome {

// kHeight and kHead are the bar the live window lays itself out by.
inline constexpr double kHeight = 66.0;
inline constexpr double kHead = 88.0;

struct Bar {
  Q_GADGET
  Q_PROPERTY(double height MEMBER height)
  Q_PROPERTY(double head MEMBER head)

 public:
  // height is the height of the title bar and toolbar; head the distance
  // from the window's leading edge to the title-bar accessory (the room the
  // window buttons take).
  double height = kHeight;
  double head = kHead;
  friend bool operator==(const Bar&, const Bar&) = default;
};

}  // namespace vellacort::app::Chrome
