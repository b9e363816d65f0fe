#pragma once
// Tray is the app's item in the desktop's system tray, where the app lives
// when no window is shown: it opens the main window and quits the app.
// The item is made whatever the desktop's tray at the start: where none is
// there yet, it docks once one appears, and until then the windows are the
// only way in (a second launch brings them back). Main thread only.
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <memory>

namespace vellacort::app {

class Tray : public QObject {
  Q_OBJECT

 public:
  explicit Tray(QObject* parent = nullptr);

  // shown is true when the item is asked to show, docked in a tray or
  // waiting for one.
  bool shown() const { return icon_ != nullptr && icon_->isVisible(); }

  // mark is the item's icon, at one and two device pixels a point.
  static QIcon mark();
  // drawMark draws the icon at `scale` device pixels a point.
  static QImage drawMark(qreal scale);

 signals:
  // openRequested asks for the main window.
  void openRequested();
  // popoverRequested asks for the popover under the icon at `icon` (empty
  // when the desktop does not say where it is).
  void popoverRequested(QRect icon);
  // quitRequested asks the app to quit.
  void quitRequested();

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace vellacort::app
