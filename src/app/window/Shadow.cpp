/*
 * Turns a look into a picture in three steps: the moved shape is drawn as a mask, the mask is
 * blurred as floating-point coverage, and the coverage scales the colour into premultiplied
 * pixels. The setters go through `change`, which stores the look and asks for a repaint; `paint`
 * then compares look, size and scale with those of the kept picture and calls `picture` where one
 * differs. `picture` insets the shape by the same `reachOf` that QML reads as `reach`, and the two
 * must agree or the shadow no longer lines up with its casting shape.
 */
#include "app/window/Shadow.hpp"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vellacort::app {
namespace {

// The blur's standard deviation is half its radius, and it is drawn out to
// three standard deviations, past which less than a level in 255 is left.
constexpr qreal kSigmaPerRadius = 0.5;
constexpr qreal kFadePerRadius = 3 * kSigmaPerRadius;

// boxRadii gives the half-widths of three box blurs that together blur like a
// Gaussian of standard deviation `sigma` (the widths are the odd numbers
// whose variances add up closest to sigma squared).
std::array<int, 3> boxRadii(double sigma) {
  constexpr int kPasses = 3;
  const double variance = sigma * sigma;
  // This is the width three equal boxes would need, taken down to an odd number so that each box
  // has a middle pixel. For sigma 4 it is sqrt(65), about 8.06, so 8 and then 7.
  int lower = static_cast<int>(std::floor(std::sqrt(12 * variance / kPasses + 1)));
  if (lower % 2 == 0) {
    --lower;
  }
  const double narrow =
      (12 * variance - kPasses * lower * lower - 4 * kPasses * lower - 3 * kPasses) / (-4 * lower - 4);
  // The count of passes that use the narrower width; the rest are two wider. For sigma 4 it is -48
  // / -32 = 1.5, rounded to 2, giving widths 7, 7 and 9 and radii 3, 3 and 4. Sigma 0 gives three
  // boxes of width 1, whose radius 0 the caller skips.
  const int narrowCount = static_cast<int>(std::lround(narrow));
  std::array<int, 3> radii{};
  for (int pass = 0; pass < kPasses; ++pass) {
    const int width = pass < narrowCount ? lower : lower + 2;
    radii[pass] = std::max(0, (width - 1) / 2);
  }
  return radii;
}

// boxLine blurs `count` values `stride` apart starting at `first` with a box
// of half-width `radius`; what lies beyond the line counts as empty.
void boxLine(float* first, int count, std::ptrdiff_t stride, int radius, std::vector<double>& sums) {
  // Running sums make the cost of each value independent of the radius. They are finished before
  // the first value is overwritten, which is what lets the line be blurred in place.
  sums.assign(count + 1, 0.0);
  for (int i = 0; i < count; ++i) {
    sums[i + 1] = sums[i] + first[i * stride];
  }
  const double width = 2.0 * radius + 1;
  for (int i = 0; i < count; ++i) {
    const int from = std::max(0, i - radius);
    const int to = std::min(count, i + radius + 1);
    // The divisor stays the full width even where the box is cut short at an end, so the missing
    // part weighs as zero: with radius 1, a lone 1 at index 0 becomes 1 / 3 there.
    first[i * stride] = static_cast<float>((sums[to] - sums[from]) / width);
  }
}

// blur blurs a `width` × `height` coverage map in place, rows then columns.
void blurCoverage(std::vector<float>& coverage, int width, int height, double sigma) {
  std::vector<double> sums;
  for (const int radius : boxRadii(sigma)) {
    if (radius == 0) {
      continue;
    }
    for (int y = 0; y < height; ++y) {
      boxLine(coverage.data() + static_cast<std::ptrdiff_t>(y) * width, width, 1, radius, sums);
    }
    for (int x = 0; x < width; ++x) {
      boxLine(coverage.data() + x, height, width, radius, sums);
    }
  }
}

}  // namespace

Shadow::Shadow(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void Shadow::setRadius(qreal radius) {
  Look look = look_;
  look.radius = radius;
  change(look);
}

void Shadow::setBlur(qreal blur) {
  Look look = look_;
  look.blur = blur;
  change(look);
}

void Shadow::setColor(const QColor& color) {
  Look look = look_;
  look.color = color;
  change(look);
}

void Shadow::setOffsetX(qreal offset) {
  Look look = look_;
  look.offset.setX(offset);
  change(look);
}

void Shadow::setOffsetY(qreal offset) {
  Look look = look_;
  look.offset.setY(offset);
  change(look);
}

// An equal look returns early, so writing the same value again neither signals nor repaints.
void Shadow::change(const Look& look) {
  if (look == look_) {
    return;
  }
  look_ = look;
  emit lookChanged();
  update();
}

void Shadow::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemDevicePixelRatioHasChanged) {
    // The repaint is enough to replace the picture, as `paint` finds that its device pixel ratio
    // no longer matches.
    update();
  }
  QQuickPaintedItem::itemChange(change, value);
}

void Shadow::paint(QPainter* painter) {
  if (width() <= 0 || height() <= 0) {
    return;
  }
  const qreal scale = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSizeF size(width(), height());
  if (kept_.isNull() || keptLook_ != look_ || keptSize_ != size || kept_.devicePixelRatio() != scale) {
    kept_ = picture(size, scale, look_);
    keptLook_ = look_;
    keptSize_ = size;
  }
  painter->drawImage(QRectF(QPointF(0, 0), size), kept_);
}

qreal Shadow::reachOf(const Look& look) {
  // The larger offset is used for both directions, so one number serves all four sides. Blur 8
  // with offset (0, 3) gives 12 + 3 = 15. A negative blur counts as 0.
  const qreal fade = std::ceil(kFadePerRadius * std::max<qreal>(0, look.blur));
  return fade + std::ceil(std::max(std::abs(look.offset.x()), std::abs(look.offset.y())));
}

QImage Shadow::picture(QSizeF size, qreal scale, const Look& look) {
  const QSize pixels(qRound(size.width() * scale), qRound(size.height() * scale));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  const qreal reach = reachOf(look);
  // With that reach of 15, an item of 130 x 90 holds a shape of 100 x 60 at (15, 18); its bottom
  // edge at 78 leaves exactly the 12 points of fade.
  const QRectF shape = QRectF(QPointF(0, 0), size).adjusted(reach, reach, -reach, -reach).translated(look.offset);
  if (pixels.isEmpty() || shape.isEmpty() || look.color.alpha() == 0) {
    return image;
  }

  // The shape's coverage at device pixels, antialiased, then blurred.
  QImage mask(pixels, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // A radius over half the shorter side is held there, which gives a pill shape.
    const qreal corner = std::clamp<qreal>(look.radius, 0, std::min(shape.width(), shape.height()) / 2);
    // The mask carries no device pixel ratio, so points are multiplied by the scale by hand.
    painter.drawRoundedRect(QRectF(shape.topLeft() * scale, shape.size() * scale), corner * scale, corner * scale);
  }
  const int columns = pixels.width();
  const int rows = pixels.height();
  std::vector<float> coverage(static_cast<std::size_t>(columns) * rows);
  // Copied row by row because QImage may pad the end of a scan line, while `coverage` has no gaps.
  for (int y = 0; y < rows; ++y) {
    const uchar* line = mask.constScanLine(y);
    std::transform(line, line + columns, coverage.begin() + static_cast<std::ptrdiff_t>(y) * columns,
                   [](uchar value) { return value / 255.0F; });
  }
  const double sigma = kSigmaPerRadius * std::max<qreal>(0, look.blur) * scale;
  blurCoverage(coverage, columns, rows, sigma);

  // Painted premultiplied: every channel scaled by the coverage.
  const QColor colour = look.color.toRgb();
  // Alpha comes first here but last in qRgba below.
  const std::array<double, 4> channel{colour.alphaF(), colour.redF() * colour.alphaF(),
                                      colour.greenF() * colour.alphaF(), colour.blueF() * colour.alphaF()};
  for (int y = 0; y < rows; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < columns; ++x) {
      // Rounding in the sums may stray slightly outside 0 to 1, which would overflow a channel.
      // Pure red at 40 % opacity, half covered, gives 255 * 0.4 * 0.5 = 51 for both red and alpha.
      const double covered = std::clamp(coverage[static_cast<std::size_t>(y) * columns + x], 0.0F, 1.0F);
      const auto level = [covered](double value) { return static_cast<int>(std::lround(255 * value * covered)); };
      line[x] = qRgba(level(channel[1]), level(channel[2]), level(channel[3]), level(channel[0]));
    }
  }
  return image;
}

}  // namespace vellacort::app
