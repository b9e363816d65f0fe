#include "app/window/Tray.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace vellacort::app {
namespace {

// mark draws the tray's mark: a small filled circle the desktop can tint.
QIcon mark() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x2a, 0x24));
  painter.drawEllipse(QRectF(4, 4, 24, 24));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

Tray::Tray(QObject* parent) : QObject(parent) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  menu_ = std::make_unique<QMenu>();
  menu_->addAction("Open Vellacort", this, &Tray::openRequested);
  menu_->addSeparator();
  menu_->addAction("Quit Vellacort", this, &Tray::quitRequested);
  icon_ = std::make_unique<QSystemTrayIcon>(mark());
  icon_->setToolTip("Vellacort");
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
      emit popoverRequested(icon_->geometry());
    }
  });
  icon_->show();
}

}  // namespace vellacort::app
