#pragma once
// Tinted draws an image by its shape alone, filled with one colour and
// scaled to fit its box with its aspect kept, centred: the marks, the
// monogram and the symbols are drawn this way so that one drawing serves
// every colour and appearance. It paints with QPainter, so off-screen
// renderings match what a person sees. QML type `Tinted` (see Views).
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace vellacort::app {

class Tinted : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)

 public:
  explicit Tinted(QQuickItem* parent = nullptr);

  // source is the image's URL ("qrc:/...", "file:/..."), SVG or raster.
  QString source() const { return source_; }
  void setSource(const QString& source);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // loaded says whether the source read as an image; an empty or unreadable
  // one draws nothing.
  bool loaded() const { return loaded_; }

  void paint(QPainter* painter) override;

  // shape renders the image at `size` device pixels, fitted and centred, as
  // `color` wherever the drawing covers, keeping its coverage as alpha.
  static QImage shape(const QString& source, QSize size, const QColor& color);

 signals:
  void sourceChanged();
  void colorChanged();

 private:
  QString source_;
  QColor color_ = Qt::black;
  bool loaded_ = false;
};

}  // namespace vellacort::app
