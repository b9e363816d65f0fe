#pragma once
// QRPicture shows the pairing link as its QR code in the setup window's pair
// screen: QRImage's picture scaled to the item's box without smoothing, so
// every module keeps sharp edges. `drawn` says whether a code could be made
// of the text; the screen leaves the picture out when not. QML type
// `QRPicture` (see SetupViews).
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace vellacort::app {

class QRPicture : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(qreal side READ side WRITE setSide NOTIFY textChanged)
  Q_PROPERTY(bool drawn READ drawn NOTIFY textChanged)

 public:
  explicit QRPicture(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  qreal side() const { return side_; }
  void setSide(qreal side);
  bool drawn() const { return !image_.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void textChanged();

 private:
  void redraw();

  QString text_;
  qreal side_ = 208;
  QImage image_;
};

}  // namespace vellacort::app
