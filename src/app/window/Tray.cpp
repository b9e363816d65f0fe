#include "app/window/Tray.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "app/core/Trace.hpp"
#include "app/window/Brand.hpp"

namespace vellacort::app {
QImage Tray::drawMark(qreal scale) {
  // Linux panels draw a tray icon as given, never tinting it as a mask, and
  // come light or dark: the strip's monogram in white on the brand's plate,
  // edged in a light line, reads on either.
  const int side = qRound(18 * scale);
  const QImage strip = Brand::strip().pixmap(side, side).toImage().scaled(side, side);
  QImage out(strip.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = QRectF(out.rect()).adjusted(0.5 * scale, 0.5 * scale, -0.5 * scale, -0.5 * scale);
  painter.setPen(QPen(QColor(255, 255, 255, 200), scale));
  painter.setBrush(QColor(11, 52, 27));
  painter.drawRoundedRect(tile, 4 * scale, 4 * scale);
  QImage ink(strip.size(), QImage::Format_ARGB32_Premultiplied);
  ink.fill(Qt::white);
  QPainter mask(&ink);
  mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  mask.drawImage(0, 0, strip);
  mask.end();
  painter.drawImage(0, 0, ink);
  painter.end();
  return out;
}

QIcon Tray::mark() {
  QIcon made;
  for (const qreal scale : {1.0, 2.0}) {
    made.addPixmap(QPixmap::fromImage(drawMark(scale)));
  }
  return made;
}

Tray::Tray(QObject* parent) : QObject(parent) {
  // Made and shown whether or not a tray is there yet: a panel that starts
  // after the app (as at login) announces its tray, and Qt then docks the
  // icon in it.
  menu_ = std::make_unique<QMenu>();
  menu_->addAction("Open Vellacort", this, &Tray::openRequested);
  menu_->addSeparator();
  menu_->addAction("Quit Vellacort", this, &Tray::quitRequested);
  icon_ = std::make_unique<QSystemTrayIcon>(mark());
  icon_->setToolTip("Vellacort");
  icon_->setContextMenu(menu_.get());
  // Every press of the icon asks for the popover: Qt reads a press that
  // comes soon after the last one on the same spot (Escape, then the icon
  // again, say) as a double click, and gives the icon that alone, with no
  // press of its own.
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    Trace::say("tray icon activated reason=" + std::to_string(static_cast<int>(reason)));
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
      emit popoverRequested(icon_->geometry());
    }
  });
  icon_->show();
}

}  // namespace vellacort::app
