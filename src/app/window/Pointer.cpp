/*
 * Works out each tint from the brand's appearance at the moment of the call and stores none, so
 * passing on the brand's `changed` is enough to make readers ask again.
 */
#include "app/window/Pointer.hpp"

#include "app/window/Brand.hpp"

namespace vellacort::app {
Pointer::Pointer(const Brand& brand, QObject* parent) : QObject(parent), brand_(brand) {
  connect(&brand, &Brand::changed, this, &Pointer::changed);
}

QColor Pointer::hover() const { return Brand::withOpacity(brand_.dark() ? Qt::white : Qt::black, 0.05); }

QColor Pointer::pressed() const { return Brand::withOpacity(brand_.dark() ? Qt::white : Qt::black, 0.1); }

QColor Pointer::push() const { return Brand::withOpacity(Qt::black, 0.14); }

void Pointer::setAnimate(bool animate) {
  if (animate == animate_) {
    return;
  }
  animate_ = animate;
  emit changed();
}

QColor Pointer::lift(const QColor& colour) {
  const QColor srgb = colour.toRgb();
  // An invalid colour stays invalid through toRgb and so takes the white tint below.
  if (srgb.isValid() && srgb.valueF() >= 0.6f) {
    return Brand::withOpacity(Qt::black, 0.05);
  }
  return Brand::withOpacity(Qt::white, 0.1);
}

}  // namespace vellacort::app
