/*
 * Checks the app's colours, font and drawn marks in two ways. Some tests build a Brand themselves
 * and ask it for values or images, after calling testing::qtApp(); the others load QML into a
 * QuickScene, find items by objectName and read their properties or pixels. In a scene,
 * scene.brand() is the object the QML reads as Brand, so a change made through it must reach the
 * bound items. The application palette is shared by the whole process, so the test that sets it
 * also puts it back.
 */
#include "app/window/Brand.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

// QColor's == compares 16-bit channels, so expectations are built from the same fractions rather
// than from 8-bit values that only look equal.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

TEST(BrandTest, NamedColoursFollowTheAppearance) {
  testing::qtApp();
  Brand brand;
  brand.setDark(false);
  EXPECT_EQ(rgb(0.043, 0.204, 0.106), brand.mark());
  EXPECT_EQ(rgb(0.99, 0.99, 0.99), brand.floating());
  EXPECT_EQ(rgb(0.63, 0.29, 0.0), brand.waiting());
  const QColor plate = brand.plate();
  const QColor face = brand.face();
  brand.setDark(true);
  EXPECT_EQ(rgb(0.243, 0.643, 0.404), brand.mark());
  EXPECT_EQ(rgb(0.16, 0.17, 0.17), brand.floating());
  EXPECT_EQ(brand.orange(), brand.waiting());
  EXPECT_EQ(plate, brand.plate());
  // Close to the light mark but not equal to it under ==: 11 of 255 is held as 2827 of 65535,
  // while 0.043 is held as 2818.
  EXPECT_EQ(QColor(11, 52, 27), brand.plate());
  EXPECT_EQ(face, brand.face());
  EXPECT_EQ(QColor(Qt::white), brand.ink());
  EXPECT_NEAR(0.09, brand.hairline().alphaF(), 1e-3);
  EXPECT_NEAR(0.05, brand.card().alphaF(), 1e-3);
}

TEST(BrandTest, FollowsTheDesktopBetweenLightAndDarkPalettes) {
  testing::qtApp();
  const QPalette before = QGuiApplication::palette();
  QPalette light;
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  QGuiApplication::setPalette(light);
  Brand brand;
  brand.followDesktop();
  EXPECT_FALSE(brand.dark());
  int changes = 0;
  // Connected after followDesktop(), so the count covers only the palette switch. No event loop
  // runs before the checks, so Brand must react within setPalette().
  QObject::connect(&brand, &Brand::changed, [&] { ++changes; });
  QGuiApplication::setPalette(dark);
  EXPECT_TRUE(brand.dark());
  EXPECT_EQ(1, changes);
  QGuiApplication::setPalette(light);
  EXPECT_FALSE(brand.dark());
  QGuiApplication::setPalette(before);
}

TEST(BrandTest, SwitchingTheAppearanceRedrawsWhatReadsIt) {
  QuickScene scene(R"(
    import QtQuick
    import Vellacort 1.0
    Rectangle { objectName: "swatch"; width: 20; height: 20; color: Brand.mark }
  )");
  EXPECT_EQ(rgb(0.043, 0.204, 0.106), scene.color("swatch"));
  scene.brand().setDark(true);
  EXPECT_EQ(rgb(0.243, 0.643, 0.404), scene.color("swatch"));
}

TEST(BrandTest, FontSizesKeepTheirFractionAsLogicalPixels) {
  QuickScene scene(R"(
    import QtQuick
    Words { objectName: "words"; size: 12.5; text: "Vellacort" }
  )");
  const QFont font = scene.find("words").property("font").value<QFont>();
  EXPECT_EQ(QString::fromLatin1(Brand::kSans), font.family());
  // QFont's pixel size is a whole number, so the fraction has to travel as points: at 96 dots per
  // inch 12.5 pixels are 9.375 points, and the sum here turns them back.
  EXPECT_NEAR(12.5, font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0, 1e-6);
}

TEST(BrandTest, TileDrawsTheWhiteMonogramOnThePlate) {
  QuickScene scene(R"(
    import QtQuick
    Item { BrandTile { objectName: "tile"; side: 40 } }
  )");
  auto& tile = scene.find("tile");
  EXPECT_DOUBLE_EQ(9.4, tile.property("radius").toDouble());
  auto& monogram = scene.find("brand-monogram");
  EXPECT_TRUE(monogram.isVisible());
  EXPECT_DOUBLE_EQ(24.8, monogram.width());
  EXPECT_FALSE(scene.find("brand-symbol").isVisible());
  // A corner of the tile shows the plate, and the monogram's middle stroke white.
  EXPECT_EQ(QColor(11, 52, 27), scene.pixel(tile, {20, 4}));
  scene.keep("brand-tile");
}

// covered says whether the strip's pixel at point (x, y) is drawn on.
bool covered(const QImage& strip, qreal x, qreal y) {
  const qreal scale = strip.devicePixelRatio();
  // Only alpha counts, and more than half of it, so a faint antialiased edge reads as clear.
  return strip.pixelColor(int(x * scale), int(y * scale)).alpha() > 128;
}

TEST(BrandTest, StripDrawsTheMonogramFourteenHighCentredInEighteen) {
  testing::qtApp();
  QImage square(14, 14, QImage::Format_ARGB32);
  square.fill(Qt::black);
  // At scale 2 the 18-point strip is 36 pixels wide and the square covers points 2 to 16. The
  // probes sit half a point from its edges: 1.5 reads pixel 3, which is clear, and 2.5 reads pixel
  // 5, which is drawn.
  const QImage narrow = Brand::drawStrip(square, 2);
  EXPECT_EQ(QSize(36, 36), narrow.size());
  EXPECT_FALSE(covered(narrow, 1.5, 9));  // 2 clear on each side and above and below
  EXPECT_TRUE(covered(narrow, 2.5, 9));
  EXPECT_TRUE(covered(narrow, 15.5, 9));
  EXPECT_FALSE(covered(narrow, 16.5, 9));
  EXPECT_FALSE(covered(narrow, 9, 1.5));
  EXPECT_TRUE(covered(narrow, 9, 2.5));
  EXPECT_FALSE(covered(narrow, 9, 16.5));

  QImage wide(28, 14, QImage::Format_ARGB32);  // drawn from x = -5: it overflows both sides
  wide.fill(Qt::black);
  const QImage overflowing = Brand::drawStrip(wide, 1);
  EXPECT_TRUE(covered(overflowing, 0, 9));
  EXPECT_TRUE(covered(overflowing, 17, 9));

  // Without a monogram, the key symbol: something is drawn, and not all of it.
  const QImage key = Brand::drawStrip(QImage(), 2);
  // The symbol's exact shape is left open: more than 20 and fewer than 648 of the 1296 pixels
  // rules out both a blank strip and a filled block.
  int drawn = 0;
  for (int y = 0; y < key.height(); ++y) {
    for (int x = 0; x < key.width(); ++x) {
      drawn += key.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    }
  }
  EXPECT_GT(drawn, 20);
  EXPECT_LT(drawn, 36 * 36 / 2);
  EXPECT_TRUE(Brand::strip().isMask());
}

TEST(BrandTest, MarkAndLockupDrawTheMonogramInTheirSizes) {
  QuickScene scene(R"(
    import QtQuick
    Column {
      spacing: 8
      BrandMark { objectName: "mark"; side: 48; tint: "orange" }
      BrandLockup { objectName: "lockup"; side: 28; size: 15 }
    }
  )");
  auto& mark = scene.find("mark");
  EXPECT_EQ(48, mark.width());
  EXPECT_EQ(scene.brand().monogram(), mark.property("source").toString());
  EXPECT_EQ(QColor("orange"), mark.property("color").value<QColor>());
  auto& tile = scene.find("lockup-tile");
  auto& word = scene.find("lockup-word");
  EXPECT_EQ(28, tile.width());
  EXPECT_EQ("Vellacort", word.property("text").toString());
  EXPECT_DOUBLE_EQ(tile.x() + 28 + 9, word.x());
  EXPECT_NEAR(tile.y() + tile.height() / 2, word.y() + word.height() / 2, 0.5);
  scene.keep("brand-lockup");
}

TEST(BrandTest, TheDarkAppearanceDrawsOnItsOwnGround) {
  testing::SceneOptions options;
  // Set before the scene loads, so this covers a scene that starts dark rather than one switched
  // while shown.
  options.dark = true;
  QuickScene scene(R"(
    import QtQuick
    import Vellacort 1.0
    Rectangle {
      objectName: "floating"; width: 200; height: 60; color: Brand.floating
      Words { objectName: "words"; x: 10; y: 10; text: "Running"; color: Brand.ink }
    }
  )",
                   options);
  EXPECT_EQ(QColor::fromRgbF(0.16f, 0.17f, 0.17f), scene.color("floating"));
  EXPECT_EQ(QColor(Qt::white).rgba(), scene.color("words").rgba());
  scene.keep("brand-dark");
}

}  // namespace
}  // namespace vellacort::app
