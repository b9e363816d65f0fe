#pragma once
// Shadow draws the soft shadow a rounded rectangle casts: the shape moved by
// an offset, blurred, and filled with one colour, laid behind the view that
// casts it. The app draws with the software scene graph, which has no
// effects, so the blur is made here on the processor, once for each size and
// look, and kept until one of them changes.
//
// A blur radius r fades the shadow out over about r points beyond the
// shape's edge: the blur is a Gaussian of standard deviation r / 2 (half the
// darkness at the edge, under 3 % of it r points out), made of three box
// blurs. The item must be larger than the shape it shadows, by `reach` on
// every side, so the fading edge has room: lay it over the casting shape with
// margins of -reach. QML type `Shadow` (see Views).
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>

namespace vellacort::app {

class Shadow : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
  Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY lookChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
  Q_PROPERTY(qreal offsetX READ offsetX WRITE setOffsetX NOTIFY lookChanged)
  Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY lookChanged)
  Q_PROPERTY(qreal reach READ reach NOTIFY lookChanged)

 public:
  // Look is what a shadow draws, in points: the casting shape's corner
  // radius, the blur radius, the colour (its alpha is the shadow's opacity)
  // and how far the shadow is moved from the shape.
  struct Look {
    qreal radius = 0;
    qreal blur = 0;
    QColor color = QColor(0, 0, 0, 0);
    QPointF offset;

    bool operator==(const Look& other) const = default;
  };

  explicit Shadow(QQuickItem* parent = nullptr);

  qreal radius() const { return look_.radius; }
  void setRadius(qreal radius);
  qreal blur() const { return look_.blur; }
  void setBlur(qreal blur);
  QColor color() const { return look_.color; }
  void setColor(const QColor& color);
  qreal offsetX() const { return look_.offset.x(); }
  void setOffsetX(qreal offset);
  qreal offsetY() const { return look_.offset.y(); }
  void setOffsetY(qreal offset);
  qreal reach() const { return reachOf(look_); }

  void paint(QPainter* painter) override;

  // reachOf is how far beyond its casting shape a shadow of `look` draws, in
  // whole points: the blur's fade and the offset.
  static qreal reachOf(const Look& look);

  // picture draws the shadow of `look` for an item of `size` points (the
  // casting shape inset by reachOf on every side) at `scale` device pixels a
  // point; the image carries that scale as its device pixel ratio.
  static QImage picture(QSizeF size, qreal scale, const Look& look);

 signals:
  void lookChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void change(const Look& look);

  Look look_;
  // The last picture drawn and what it was drawn for.
  QImage kept_;
  Look keptLook_;
  QSizeF keptSize_;
};

}  // namespace vellacort::app
