// Implementation details: libqrencode gives one byte per module with the
// lowest bit set for a dark one and no margin around the symbol. Each
// pair of rows becomes one line: both light is a space, both dark a full
// block, upper dark a upper half block, lower dark a lower half block, and
// each line carries its own colour codes so a terminal that wraps or
// scrolls mid-code still shows black on white.
#include "service/client/QR.hpp"

#include <qrencode.h>

#include <memory>

namespace vellacort::service::QR {

namespace {

constexpr std::string_view kBlack = "\x1b[30;107m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kFull = "\u2588";
constexpr std::string_view kUpper = "\u2580";
constexpr std::string_view kLower = "\u2584";

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<Matrix> matrix(std::string_view text) {
  // Byte mode, the version chosen by the encoder to fit.
  std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(code->width);
  Matrix out(width, std::vector<bool>(width, false));
  for (std::size_t row = 0; row < width; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      out[row][column] = (code->data[row * width + column] & 1) != 0;
    }
  }
  return out;
}

std::string render(std::string_view text, int quiet) { return draw(matrix(text), quiet); }

std::string draw(const std::optional<Matrix>& modules, int quiet) {
  if (!modules) {
    return std::string(kFallback);
  }
  const std::size_t margin = quiet > 0 ? static_cast<std::size_t>(quiet) : 0;
  const std::size_t n = modules->empty() ? 0 : modules->front().size();
  const std::size_t width = n + 2 * margin;

  Matrix grid(margin, std::vector<bool>(width, false));
  for (const auto& row : *modules) {
    std::vector<bool> padded(width, false);
    for (std::size_t column = 0; column < n && column < row.size(); ++column) {
      padded[margin + column] = row[column];
    }
    grid.push_back(std::move(padded));
  }
  grid.insert(grid.end(), margin, std::vector<bool>(width, false));
  if (grid.size() % 2 == 1) {
    grid.emplace_back(width, false);
  }

  std::string out;
  for (std::size_t row = 0; row < grid.size(); row += 2) {
    if (row > 0) {
      out += '\n';
    }
    out += kBlack;
    for (std::size_t column = 0; column < width; ++column) {
      const bool upper = grid[row][column];
      const bool lower = grid[row + 1][column];
      if (upper && lower) {
        out += kFull;
      } else if (upper) {
        out += kUpper;
      } else if (lower) {
        out += kLower;
      } else {
        out += ' ';
      }
    }
    out += kReset;
  }
  return out;
}

}  // namespace vellacort::service::QR
