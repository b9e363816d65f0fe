/*
 * Draws text as black squares on white, each a whole number of pixels wide, so the image can come
 * out smaller or larger than the side asked for.
 */
#include "app/setup/QRImage.hpp"

#include <algorithm>
#include <cmath>

namespace vellacort::app::QRImage {

std::optional<QImage> draw(const service::QR::Matrix& modules, double side) {
  if (modules.empty()) {
    return std::nullopt;
  }
  // The first row sets the size, and both loops stop at it, so uneven rows never write outside the
  // image.
  const int count = std::max(1, static_cast<int>(modules.front().size()));
  const double whole = std::isfinite(side) ? std::trunc(side) : 0.0;
  // Clamped before the cast, which is undefined for a double beyond int's range. With 29 modules,
  // side 200 gives 6 pixels each (174 in all); side 20 gives 1 (29 in all).
  const int module = std::max(1, static_cast<int>(std::clamp(whole, 0.0, 65536.0)) / count);
  const int pixels = count * module;
  QImage image(pixels, pixels, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (std::size_t row = 0; row < modules.size() && row < static_cast<std::size_t>(count); ++row) {
    for (std::size_t column = 0; column < modules[row].size() && column < static_cast<std::size_t>(count); ++column) {
      if (!modules[row][column]) {
        continue;
      }
      const int left = static_cast<int>(column) * module;
      const int top = static_cast<int>(row) * module;
      for (int y = top; y < top + module; ++y) {
        // Format_RGB32 holds one 32-bit QRgb per pixel, which this cast relies on.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + left, line + left + module, qRgb(0, 0, 0));
      }
    }
  }
  return image;
}

std::optional<QImage> make(std::string_view text, double side) {
  const auto modules = service::QR::matrix(text);
  if (!modules) {
    return std::nullopt;
  }
  return draw(*modules, side);
}

}  // namespace vellacort::app::QRImage
