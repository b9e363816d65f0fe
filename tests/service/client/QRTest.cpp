/*
 * Checks QR codes drawn as terminal text by going both ways: a text becomes a grid of modules, the
 * grid becomes lines of block characters, and both steps are read back. The modules helper undoes
 * the drawing and QrReader undoes the encoding, so a fault shows up as a different grid or a
 * different text. A table of small grids pins the exact characters, and the last test covers a
 * text too long to encode.
 */
#include "service/client/QR.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/QrReader.hpp"

namespace vellacort::service {
namespace {

// The colour codes are compared byte for byte, and the size sums below count them: 9 bytes to
// switch on, 4 to switch off.
constexpr std::string_view kOn = "\x1b[30;107m";
constexpr std::string_view kOff = "\x1b[0m";

// A pairing link of the length the service prints.
constexpr const char* kLink =
    "vellacort://pair?v=1&d=vellacort-0a1b2c3d&h=192.168.1.20&p=8645&t=00112233445566778899aabbccddeeff"
    "&f=1a2b-3c4d-5e6f-7a8b";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    out.push_back(line);
  }
  return out;
}

// modules reads a rendered text back into its grid of modules, two rows per
// line; it fails the test on anything but the four characters and the
// colour codes around each line.
QR::Matrix modules(const std::string& text) {
  QR::Matrix grid;
  for (const auto& line : lines(text)) {
    // EXPECT is used here because gtest's ASSERT macros return without a value, which a function
    // that returns a grid cannot do.
    EXPECT_EQ(0u, line.find(kOn));
    EXPECT_EQ(line.size() - kOff.size(), line.rfind(kOff));
    std::string_view inner = std::string_view(line).substr(kOn.size(), line.size() - kOn.size() - kOff.size());
    std::vector<bool> upper, lower;
    while (!inner.empty()) {
      // A space is one byte, while the block characters take three in UTF-8, so the two branches
      // step by different amounts.
      if (inner.front() == ' ') {
        upper.push_back(false);
        lower.push_back(false);
        inner.remove_prefix(1);
        continue;
      }
      const std::string_view glyph = inner.substr(0, 3);
      // A full block is dark in both rows, an upper half in the first only, a lower half in the
      // second only.
      upper.push_back(glyph == "\u2588" || glyph == "\u2580");
      lower.push_back(glyph == "\u2588" || glyph == "\u2584");
      EXPECT_TRUE(glyph == "\u2588" || glyph == "\u2580" || glyph == "\u2584") << "stray bytes in a line";
      inner.remove_prefix(3);
    }
    grid.push_back(upper);
    grid.push_back(lower);
  }
  return grid;
}

TEST(QRTest, TheLinkReadBackFromThePrintedCodeIsThePrintedLink) {
  const std::string printed = QR::render(kLink, 2);
  const QR::Matrix grid = modules(printed);
  const auto symbol = QR::matrix(kLink);
  ASSERT_TRUE(symbol.has_value());
  const std::size_t n = symbol->size();
  // The quiet zone adds four rows, and the extra 1 rounds an odd total up: 21 modules make 25
  // rows, and 26 / 2 is 13 lines.
  ASSERT_EQ((n + 4 + 1) / 2, lines(printed).size());

  // The quiet zone is light on every side, the padding row included.
  QR::Matrix inner;
  for (std::size_t row = 0; row < grid.size(); ++row) {
    for (std::size_t column = 0; column < grid[row].size(); ++column) {
      const bool inside = row >= 2 && row < n + 2 && column >= 2 && column < n + 2;
      if (!inside) {
        ASSERT_FALSE(grid[row][column]) << "dark module in the quiet zone at " << row << "," << column;
      }
    }
    if (row >= 2 && row < n + 2) {
      inner.emplace_back(grid[row].begin() + 2, grid[row].begin() + 2 + static_cast<std::ptrdiff_t>(n));
    }
  }
  EXPECT_EQ(*symbol, inner);
  EXPECT_EQ(std::optional<std::string>(kLink), QrReader::read(inner));
}

TEST(QRTest, MatrixIsSquareAndReadsBackForTextsOfEveryLength) {
  // The last text holds characters of two and three bytes in UTF-8, which must come back
  // unchanged.
  for (const std::string& text :
       std::vector<std::string>{"a", "vellacort://pair", std::string(150, 'x'), "caf\xc3\xa9 \xe2\x9c\x93"}) {
    SCOPED_TRACE(text);
    const auto symbol = QR::matrix(text);
    ASSERT_TRUE(symbol.has_value());
    for (const auto& row : *symbol) {
      EXPECT_EQ(symbol->size(), row.size());
    }
    EXPECT_EQ(std::optional<std::string>(text), QrReader::read(*symbol));
  }
}

TEST(QRTest, DrawsTheGridAsTheTableSays) {
  // In the last case one dark module with quiet 1 makes a 3 by 3 grid: rows 0 and 1 give a lower
  // half in the middle, and row 2 pairs with the light padding row.
  const struct {
    const char* why;
    QR::Matrix matrix;
    int quiet;
    std::vector<std::string> lines;
  } kCases[] = {
      {"no rows, quiet 2: two lines of four spaces", {}, 2, {"    ", "    "}},
      {"no rows, quiet 0: nothing", {}, 0, {}},
      {"each pair of modules has its character",
       {{true, true, false, false}, {true, false, true, false}},
       0,
       {"\u2588\u2580\u2584 "}},
      {"an odd row count gets a light row below",
       {{true, false}, {false, true}, {true, true}},
       0,
       {"\u2580\u2584", "\u2580\u2580"}},
      {"a quiet zone of one", {{true}}, 1, {" \u2584 ", "   "}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // The newline stands between lines, not after the last, and a case without lines expects an
      // empty string with no colour codes.
      expected += (i > 0 ? "\n" : "") + std::string(kOn) + c.lines[i] + std::string(kOff);
    }
    EXPECT_EQ(expected, QR::draw(c.matrix, c.quiet));
  }
}

TEST(QRTest, AVersionOneSymbolWithQuietTwoIsThirteenLinesOfTwentyFive) {
  const QR::Matrix matrix(21, std::vector<bool>(21, true));
  const auto drawn = lines(QR::draw(matrix, 2));
  ASSERT_EQ(13u, drawn.size());
  // The quiet rows above, and the quiet and padding rows below, are spaces;
  // every line between holds 2 + 2 quiet spaces and 21 three-byte blocks.
  const std::string blank = std::string(kOn) + std::string(25, ' ') + std::string(kOff);
  EXPECT_EQ(blank, drawn.front());
  EXPECT_EQ(blank, drawn.back());
  // The last of these lines pairs module row 22 with quiet row 23, so it holds upper halves; those
  // take three bytes too, and the size stays 9 + 4 + 63 + 4 = 80.
  for (std::size_t i = 1; i + 1 < drawn.size(); ++i) {
    EXPECT_EQ(kOn.size() + 4 + 21 * 3 + kOff.size(), drawn[i].size());
  }
}

TEST(QRTest, FallsBackToTheLineWhenNoCodeCanBeMade) {
  // The fallback sentence comes without colour codes.
  EXPECT_EQ("(could not draw a QR \u2014 the URL is below)", QR::draw(std::nullopt, 2));
  // Past the largest symbol at level M.
  EXPECT_FALSE(QR::matrix(std::string(3000, 'x')).has_value());
  EXPECT_EQ(QR::kFallback, QR::render(std::string(3000, 'x'), 2));
}

}  // namespace
}  // namespace vellacort::service
