#pragma once
// Falloff reads a shadow in a grabbed picture along a line going straight
// down, as how many levels darker than the ground each pixel is, and judges
// the fade: a soft shadow gets lighter at every step away from its shape,
// never by more than a few levels at once, where a stack of translucent
// layers jumps at each layer's edge.
#include <QColor>
#include <QImage>
#include <QPointF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vellacort::testing {

// darknessDown gives, for each device pixel from the point `from` (in
// points) down to `length` points below it, how many levels of grey darker
// than `ground` the picture is there.
inline std::vector<int> darknessDown(const QImage& picture, const QColor& ground, QPointF from, double length) {
  const double scale = picture.devicePixelRatio();
  const int x = static_cast<int>(from.x() * scale);
  const int first = static_cast<int>(from.y() * scale);
  const int last = std::min(picture.height(), static_cast<int>((from.y() + length) * scale));
  std::vector<int> darkness;
  for (int y = first; y < last; ++y) {
    darkness.push_back(qGray(ground.rgb()) - qGray(picture.pixel(x, y)));
  }
  return darkness;
}

// fadesSmoothly holds when `darkness` never grows going down and never
// drops by more than `mostStep` levels between neighbours.
inline ::testing::AssertionResult fadesSmoothly(const std::vector<int>& darkness, int mostStep) {
  for (std::size_t i = 1; i < darkness.size(); ++i) {
    if (darkness[i] > darkness[i - 1] || darkness[i - 1] - darkness[i] > mostStep) {
      return ::testing::AssertionFailure()
             << "pixel " << i << " below the start is " << darkness[i] << " levels dark after " << darkness[i - 1];
    }
  }
  return ::testing::AssertionSuccess();
}

// fadedAt is how many pixels down `darkness` stays within `levels` of the
// ground from then on.
inline int fadedAt(const std::vector<int>& darkness, int levels) {
  int at = static_cast<int>(darkness.size());
  while (at > 0 && std::abs(darkness[at - 1]) <= levels) {
    --at;
  }
  return at;
}

}  // namespace vellacort::testing
