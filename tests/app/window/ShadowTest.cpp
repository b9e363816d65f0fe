// The soft shadow behind the quick actions and the drawn phone: how its
// darkness fades out from the shape at the screen's scale and at the
// screenshots' double scale, and the item drawing it again when its look
// changes.
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

#include "app/window/Shadow.hpp"
#include "support/Falloff.hpp"
#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::darknessDown;
using testing::fadedAt;
using testing::fadesSmoothly;

// Darker than the ground by at most this many levels counts as no shadow.
constexpr int kNothing = 3;
// The most a soft shadow may change between neighbouring pixels.
constexpr int kMostStep = 5;

// onWhite is `picture` laid over a white ground, at the picture's scale.
QImage onWhite(const QImage& picture) {
  QImage ground(picture.size(), QImage::Format_ARGB32_Premultiplied);
  ground.fill(Qt::white);
  QImage flat = picture;
  flat.setDevicePixelRatio(1);
  QPainter(&ground).drawImage(QPoint(0, 0), flat);
  ground.setDevicePixelRatio(picture.devicePixelRatio());
  return ground;
}

TEST(ShadowTest, TheDarknessFadesSmoothlyFromTheMovedShapeAndIsGoneOneBlurRadiusBeyondIt) {
  struct Case {
    const char* name;
    QSizeF shape;
    Shadow::Look look;
  };
  const Case cases[] = {
      {"the quick actions", {308, 52}, {15, 14, QColor::fromRgbF(0, 0, 0, 0.28), {0, 6}}},
      {"the phone", {262, 534.48}, {40.61, 26, QColor::fromRgbF(0, 0, 0, 0.45), {0, 14}}},
      {"the phone at half width", {131, 267.24}, {20.3, 26, QColor::fromRgbF(0, 0, 0, 0.45), {0, 14}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qreal reach = Shadow::reachOf(c.look);
    EXPECT_GE(reach, 1.5 * c.look.blur + c.look.offset.y());
    const QSizeF size = c.shape + QSizeF(2 * reach, 2 * reach);
    const int full = qRound(255 * c.look.color.alphaF());
    const QPointF bottom(size.width() / 2, reach + c.shape.height());
    double extent[2] = {};
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(scale);
      const QImage picture = onWhite(Shadow::picture(size, scale, c.look));
      ASSERT_EQ(QSize(qRound(size.width() * scale), qRound(size.height() * scale)), picture.size());
      const QColor white(Qt::white);
      // Under the middle of the shape the shadow is its whole colour.
      EXPECT_NEAR(full, darknessDown(picture, white, QPointF(size.width() / 2, size.height() / 2), 1).front(), 1);
      const auto below = darknessDown(picture, white, bottom, size.height());
      EXPECT_TRUE(fadesSmoothly(below, kMostStep));
      // Half the darkness at the moved shape's edge ...
      EXPECT_NEAR(full / 2.0, below[static_cast<std::size_t>(c.look.offset.y() * scale)], 3);
      // ... and none a blur radius beyond it.
      const int faded = fadedAt(below, kNothing);
      EXPECT_LE(faded, (c.look.offset.y() + c.look.blur) * scale);
      EXPECT_GE(faded, (c.look.offset.y() + c.look.blur / 2) * scale);
      extent[scale - 1] = double(faded) / scale;
    }
    EXPECT_NEAR(extent[0], extent[1], 1);
  }
}

TEST(ShadowTest, TheItemDrawsItsShadowAgainWhenItsLookChanges) {
  testing::QuickScene scene(R"(
    import QtQuick
    import Vellacort 1.0
    Item {
      Shadow {
        objectName: "shadow"
        x: 40; y: 40; width: 200; height: 120
        radius: 10; blur: 14; color: Qt.rgba(0, 0, 0, 0.5); offsetY: 6
      }
    }
  )");
  auto& shadow = scene.find("shadow");
  EXPECT_DOUBLE_EQ(27, shadow.property("reach").toReal());  // 1.5 × 14 + 6
  const QColor ground = scene.brand().ground();
  const auto dark = [&] { return qGray(ground.rgb()) - qGray(scene.pixel(shadow, QPointF(100, 60)).rgb()); };
  EXPECT_NEAR(qGray(ground.rgb()) / 2, dark(), 2);
  shadow.setProperty("color", QColor(Qt::transparent));
  EXPECT_EQ(0, dark());
  shadow.setProperty("color", QColor::fromRgbF(0, 0, 0, 0.25));
  EXPECT_NEAR(qGray(ground.rgb()) / 4, dark(), 2);
  shadow.setProperty("blur", 4);
  EXPECT_DOUBLE_EQ(12, shadow.property("reach").toReal());
}

}  // namespace
}  // namespace vellacort::app
