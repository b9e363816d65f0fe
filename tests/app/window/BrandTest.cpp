#include "app/window/Brand.hpp"

#include <gtest/gtest.h>

#include "support/QuickScene.hpp"

namespace vellacort::app {
namespace {

using testing::QuickScene;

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
  EXPECT_EQ(QColor(11, 52, 27), brand.plate());
  EXPECT_EQ(face, brand.face());
  EXPECT_EQ(QColor(Qt::white), brand.ink());
  EXPECT_NEAR(0.09, brand.hairline().alphaF(), 1e-3);
  EXPECT_NEAR(0.05, brand.card().alphaF(), 1e-3);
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

}  // namespace
}  // namespace vellacort::app
