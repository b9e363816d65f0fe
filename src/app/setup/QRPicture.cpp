/*
 * Encodes on a change of text or side and keeps the result, so painting only scales a stored
 * image.
 */
#include "app/setup/QRPicture.hpp"

#include <QPainter>

#include "app/setup/QRImage.hpp"

namespace vellacort::app {

QRPicture::QRPicture(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void QRPicture::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  redraw();
}

void QRPicture::setSide(qreal side) {
  if (side == side_) {
    return;
  }
  side_ = side;
  redraw();
}

// The byte array stays a named local because the string_view passed to make points into it. Empty
// text or a failed encoding leaves a null image, which drawn reports as false.
void QRPicture::redraw() {
  const QByteArray bytes = text_.toUtf8();
  const auto made = text_.isEmpty() ? std::nullopt : QRImage::make(std::string_view(bytes.data(), bytes.size()), side_);
  image_ = made ? *made : QImage();
  emit textChanged();
  update();
}

void QRPicture::paint(QPainter* painter) {
  if (image_.isNull()) {
    return;
  }
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace vellacort::app
