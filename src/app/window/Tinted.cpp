/*
 * Draws a picture in its own colours first and then replaces those colours with one, leaving only
 * its alpha. `setSource` tests whether the file can be read and keeps just the answer; `paint` has
 * `shape` load and render the file anew at the item's size in device pixels, so an SVG stays sharp
 * at any scale.
 */
#include "app/window/Tinted.hpp"

#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QUrl>

namespace vellacort::app {
namespace {

// path turns a URL the views pass into what the readers open.
QString path(const QString& source) {
  const QUrl url(source);
  if (url.scheme() == QLatin1String("qrc")) {
    // Qt's file readers know resources by a leading colon: "qrc:/a/b.svg" becomes ":/a/b.svg".
    return QLatin1Char(':') + url.path();
  }
  if (url.isLocalFile()) {
    return url.toLocalFile();
  }
  return source;
}

bool isSvg(const QString& file) { return file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

}  // namespace

Tinted::Tinted(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void Tinted::setSource(const QString& source) {
  if (source == source_) {
    return;
  }
  source_ = source;
  const QString file = path(source);
  // Set before the signal, since `loaded` is announced by sourceChanged too.
  loaded_ = !source.isEmpty() && (isSvg(file) ? QSvgRenderer(file).isValid() : QImageReader(file).canRead());
  emit sourceChanged();
  update();
}

void Tinted::setColor(const QColor& color) {
  if (color == color_) {
    return;
  }
  color_ = color;
  emit colorChanged();
  update();
}

void Tinted::paint(QPainter* painter) {
  if (!loaded_ || width() <= 0 || height() <= 0) {
    return;
  }
  const qreal scale = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels(qRound(width() * scale), qRound(height() * scale));
  QImage image = shape(source_, pixels, color_);
  image.setDevicePixelRatio(scale);
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

QImage Tinted::shape(const QString& source, QSize size, const QColor& color) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const QString file = path(source);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QSizeF natural;
  QSvgRenderer svg;
  QImage raster;
  if (isSvg(file)) {
    svg.load(file);
    natural = svg.viewBoxF().size();
  } else {
    raster.load(file);
    natural = raster.size();
  }
  // A file that failed to load has no size either, so it ends here as a transparent image.
  if (natural.isEmpty()) {
    return image;
  }
  // A 48 x 24 drawing in a 32 x 32 box becomes 32 x 16, placed at (0, 8).
  const QSizeF fitted = natural.scaled(QSizeF(size), Qt::KeepAspectRatio);
  const QRectF box(QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted);
  if (svg.isValid()) {
    svg.render(&painter, box);
  } else {
    painter.drawImage(box, raster);
  }
  // SourceIn multiplies the fill by the alpha already there, so this must follow the drawing; a
  // translucent colour thins it further.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

}  // namespace vellacort::app
