/*
 * Works out the app's look from one flag, dark_: the getters that differ by appearance compute
 * their colour from it on each call, so a single changed() is enough for the views to read them
 * again. The flag starts from the desktop palette and, once followDesktop has run, is set again at
 * each palette change. The monogram file takes two paths, as a URL for the views and as pixels
 * drawn into the tray icon.
 */
#include "app/window/Brand.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSvgRenderer>

namespace vellacort::app {
namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// The monogram ships compiled in; a build without it still runs on the key
// symbol.
constexpr const char* kMonogramFile = ":/vellacort/brand/mark.png";
constexpr const char* kKeySymbol = ":/vellacort/symbols/key.horizontal.fill.svg";

// The menu-bar icon is an 18-point square with the monogram 14 high in it.
constexpr qreal kStripSide = 18;
constexpr qreal kStripHeight = 14;

}  // namespace

Brand::Brand(QObject* parent) : QObject(parent), dark_(darkDesktop()) {}

// The palette is read again before the filter goes in, because the filter sees later changes only
// and one may have come since construction. The application object must exist.
void Brand::followDesktop() {
  setDark(darkDesktop());
  QGuiApplication::instance()->installEventFilter(this);
}

// A filter on the application object is handed other objects' events too, hence the check on
// watched. The event is passed on, not consumed.
bool Brand::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QGuiApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
    setDark(darkDesktop());
  }
  return QObject::eventFilter(watched, event);
}

// An equal value emits nothing, so a palette change from light to light redraws no view. dark_ is
// set before the signal because listeners read the colours during it.
void Brand::setDark(bool dark) {
  if (dark == dark_) {
    return;
  }
  dark_ = dark;
  emit changed();
}

QColor Brand::plate() const { return QColor(11, 52, 27); }

QColor Brand::mark() const { return dark_ ? rgb(0.243, 0.643, 0.404) : rgb(0.043, 0.204, 0.106); }

QColor Brand::ink() const { return dark_ ? QColor(Qt::white) : QColor(Qt::black); }

// quiet is the explaining sentences' colour: as faint as it can be and
// still read at 4.5:1 on the ground, the tints and the cards.
QColor Brand::quiet() const { return dark_ ? withOpacity(Qt::white, 0.65) : withOpacity(Qt::black, 0.6); }

QColor Brand::waiting() const { return dark_ ? orange() : rgb(0.63, 0.29, 0.0); }

QColor Brand::card() const { return withOpacity(ink(), 0.05); }

QColor Brand::face() const { return rgb(0.31, 0.82, 0.51); }

QColor Brand::hairline() const { return withOpacity(ink(), 0.09); }

QColor Brand::floating() const { return dark_ ? rgb(0.16, 0.17, 0.17) : rgb(0.99, 0.99, 0.99); }

QColor Brand::red() const { return dark_ ? rgb(1.0, 0.271, 0.227) : rgb(1.0, 0.231, 0.188); }

QColor Brand::orange() const { return dark_ ? rgb(1.0, 0.624, 0.039) : rgb(1.0, 0.584, 0.0); }

QColor Brand::ground() const { return dark_ ? rgb(0.196, 0.196, 0.196) : rgb(0.925, 0.925, 0.925); }

QString Brand::monogram() const {
  static const QString url = [] {
    QImageReader reader(QString::fromLatin1(kMonogramFile));
    // The height test also turns away an image whose size the reader cannot tell, which comes back
    // as -1.
    if (!reader.canRead() || reader.size().height() <= 0) {
      return QString();
    }
    return QStringLiteral("qrc") + QString::fromLatin1(kMonogramFile);
  }();
  return url;
}

QIcon Brand::strip() {
  static const QIcon icon = [] {
    QIcon made;
    const QImage monogram(QString::fromLatin1(kMonogramFile));
    for (const qreal scale : {1.0, 2.0}) {
      made.addPixmap(QPixmap::fromImage(drawStrip(monogram, scale)));
    }
    made.setIsMask(true);
    return made;
  }();
  return icon;
}

QImage Brand::drawStrip(const QImage& monogram, qreal scale) {
  const int side = qRound(kStripSide * scale);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.scale(scale, scale);
  if (!monogram.isNull() && monogram.height() > 0) {
    // The width follows the image's aspect: 200 by 100 pixels gives 28 points at x = -5, a square
    // gives 14 at x = 2.
    const qreal width = kStripHeight * monogram.width() / monogram.height();
    painter.drawImage(QRectF((kStripSide - width) * 0.5, (kStripSide - kStripHeight) * 0.5, width, kStripHeight),
                      monogram);
  } else {
    QSvgRenderer key(QString::fromLatin1(kKeySymbol));
    if (key.isValid()) {
      key.render(&painter, QRectF(0, 0, kStripSide, kStripSide));
    }
  }
  painter.end();
  // The ratio is set after painting: a painter opened on an image that already had ratio 2 would
  // scale by itself, and with painter.scale the drawing would come out four times as large.
  image.setDevicePixelRatio(scale);
  return image;
}

// A font of p points is p * dpi / 72 pixels high, and this inverts that: 12.5 at 96 dpi gives
// 9.375. With no screen, size comes back unchanged.
qreal Brand::points(qreal size) const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 72.0;
  return size * 72.0 / dpi;
}

QColor Brand::withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(float(opacity));
  return colour;
}

// Lightness runs from 0 to 255, so a window grey of 50 is dark and one of 236 is light.
bool Brand::darkDesktop() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

}  // namespace vellacort::app
