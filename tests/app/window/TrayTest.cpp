// The tray's icon as a panel shows it: Linux panels draw it as given, light
// or dark, so it must stand out from both and carry the monogram's ink.
#include "app/window/Tray.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include "support/QtApp.hpp"

namespace vellacort::app {
namespace {

// standingOut is the share of the icon's pixels that differ clearly from
// `panel` once the icon is laid over it.
double standingOut(const QImage& icon, QColor panel) {
  QImage shown(icon.size(), QImage::Format_RGB32);
  shown.fill(panel);
  QPainter painter(&shown);
  painter.drawImage(0, 0, icon);
  painter.end();
  long clear = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor seen(shown.pixel(x, y));
      const int apart = std::abs(seen.red() - panel.red()) + std::abs(seen.green() - panel.green()) +
                        std::abs(seen.blue() - panel.blue());
      clear += apart > 120 ? 1 : 0;
    }
  }
  return static_cast<double>(clear) / (shown.width() * shown.height());
}

TEST(TrayTest, TheIconStandsOutOnLightAndDarkPanelsAndCarriesTheMonogram) {
  testing::qtApp();
  for (const qreal scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const QImage icon = Tray::drawMark(scale);
    ASSERT_EQ(QSize(18, 18) * scale, icon.size());
    EXPECT_GT(standingOut(icon, Qt::white), 0.4);
    EXPECT_GT(standingOut(icon, QColor(0x20, 0x20, 0x20)), 0.1);
    // The monogram's white ink on the dark tile.
    long ink = 0;
    for (int y = 0; y < icon.height(); ++y) {
      for (int x = 0; x < icon.width(); ++x) {
        ink += qGray(icon.pixel(x, y)) > 200 && qAlpha(icon.pixel(x, y)) > 200 ? 1 : 0;
      }
    }
    EXPECT_GT(ink, icon.width() * icon.height() / 12);
  }
  EXPECT_FALSE(Tray::mark().isNull());
}

}  // namespace
}  // namespace vellacort::app
