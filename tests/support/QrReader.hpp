#pragma once
// QrReader reads back an undamaged QR code of error-correction level M in
// byte mode, from its modules: the format bits, the function patterns, the
// mask, the zig-zag placement, the block interleaving and the byte-mode
// segments. It corrects no errors, which a code just drawn does not need,
// and it is written from the QR standard alone, apart from the encoder, so
// a drawing that a camera would misread fails here too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellacort::service::QrReader {

using Grid = std::vector<std::vector<bool>>;  // [row][column], true is dark

struct Blocks {
  int ecPerBlock;
  std::vector<int> dataLengths;  // one entry per block
};

// Level M block structure, versions 1 to 13.
inline std::optional<Blocks> blocksM(int version) {
  switch (version) {
    case 1:
      return Blocks{10, {16}};
    case 2:
      return Blocks{16, {28}};
    case 3:
      return Blocks{26, {44}};
    case 4:
      return Blocks{18, {32, 32}};
    case 5:
      return Blocks{24, {43, 43}};
    case 6:
      return Blocks{16, {27, 27, 27, 27}};
    case 7:
      return Blocks{18, {31, 31, 31, 31}};
    case 8:
      return Blocks{22, {38, 38, 39, 39}};
    case 9:
      return Blocks{22, {36, 36, 36, 37, 37}};
    case 10:
      return Blocks{26, {43, 43, 43, 43, 44}};
    case 11:
      return Blocks{30, {50, 51, 51, 51, 51}};
    case 12:
      return Blocks{22, {36, 36, 36, 36, 36, 36, 37, 37}};
    case 13:
      return Blocks{22, {37, 37, 37, 37, 37, 37, 37, 37, 38}};
    default:
      return std::nullopt;
  }
}

inline std::vector<int> alignmentCentres(int version) {
  static const std::vector<std::vector<int>> kTable = {
      {},          {},          {6, 18},     {6, 22},     {6, 26},     {6, 30},     {6, 34},
      {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}, {6, 30, 54}, {6, 32, 58}, {6, 34, 62},
  };
  return kTable.at(static_cast<std::size_t>(version));
}

// formatCode is the 15 format bits of level bits `ec` and mask `mask`.
inline int formatCode(int ec, int mask) {
  const int data = (ec << 3) | mask;
  int value = data << 10;
  for (int bit = 14; bit >= 10; --bit) {
    if ((value >> bit) & 1) {
      value ^= 0x537 << (bit - 10);
    }
  }
  return ((data << 10) | value) ^ 0x5412;
}

inline bool masked(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// read gives the bytes the symbol encodes, or nothing when it is not a
// level M byte-mode symbol this reader knows.
inline std::optional<std::string> read(const Grid& grid) {
  const int n = static_cast<int>(grid.size());
  if (n < 21 || (n - 17) % 4 != 0) {
    return std::nullopt;
  }
  const int version = (n - 17) / 4;
  const auto blocks = blocksM(version);
  if (!blocks) {
    return std::nullopt;
  }
  auto at = [&](int row, int column) { return grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]; };

  // The format bits beside the top-left finder, most significant first.
  int format = 0;
  auto take = [&](int row, int column) { format = (format << 1) | (at(row, column) ? 1 : 0); };
  for (int column = 0; column <= 5; ++column) take(8, column);
  take(8, 7);
  take(8, 8);
  take(7, 8);
  for (int row = 5; row >= 0; --row) take(row, 8);
  int mask = -1;
  for (int m = 0; m < 8; ++m) {
    if (formatCode(0b00, m) == format) {  // 00 is level M
      mask = m;
    }
  }
  if (mask < 0) {
    return std::nullopt;
  }

  Grid function(static_cast<std::size_t>(n), std::vector<bool>(static_cast<std::size_t>(n), false));
  auto region = [&](int top, int left, int height, int width) {
    for (int row = top; row < top + height; ++row) {
      for (int column = left; column < left + width; ++column) {
        function[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = true;
      }
    }
  };
  region(0, 0, 9, 9);
  region(0, n - 8, 9, 8);
  region(n - 8, 0, 8, 9);
  region(6, 9, 1, n - 17);
  region(9, 6, n - 17, 1);
  const auto centres = alignmentCentres(version);
  for (std::size_t a = 0; a < centres.size(); ++a) {
    for (std::size_t b = 0; b < centres.size(); ++b) {
      const bool corner =
          (a == 0 && b == 0) || (a == 0 && b + 1 == centres.size()) || (a + 1 == centres.size() && b == 0);
      if (!corner) {
        region(centres[a] - 2, centres[b] - 2, 5, 5);
      }
    }
  }
  if (version >= 7) {
    region(0, n - 11, 6, 3);
    region(n - 11, 0, 3, 6);
  }

  std::vector<std::uint8_t> codewords;
  int bits = 0;
  int current = 0;
  bool up = true;
  for (int column = n - 1; column > 0; column -= 2) {
    if (column == 6) {
      --column;
    }
    for (int count = 0; count < n; ++count) {
      const int row = up ? n - 1 - count : count;
      for (int side = 0; side < 2; ++side) {
        const int c = column - side;
        if (function[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)]) {
          continue;
        }
        current = (current << 1) | ((at(row, c) != masked(mask, row, c)) ? 1 : 0);
        if (++bits == 8) {
          codewords.push_back(static_cast<std::uint8_t>(current));
          bits = 0;
          current = 0;
        }
      }
    }
    up = !up;
  }

  // Undo the interleaving of the data codewords; the correction codewords
  // that follow are not needed.
  std::vector<std::vector<std::uint8_t>> data(blocks->dataLengths.size());
  std::size_t next = 0;
  int longest = 0;
  for (int length : blocks->dataLengths) {
    longest = std::max(longest, length);
  }
  for (int i = 0; i < longest; ++i) {
    for (std::size_t b = 0; b < data.size(); ++b) {
      if (i < blocks->dataLengths[b]) {
        if (next >= codewords.size()) {
          return std::nullopt;
        }
        data[b].push_back(codewords[next++]);
      }
    }
  }
  std::vector<bool> stream;
  for (const auto& block : data) {
    for (std::uint8_t byte : block) {
      for (int bit = 7; bit >= 0; --bit) {
        stream.push_back(((byte >> bit) & 1) != 0);
      }
    }
  }
  std::size_t position = 0;
  auto number = [&](int width) -> std::optional<int> {
    if (position + static_cast<std::size_t>(width) > stream.size()) {
      return std::nullopt;
    }
    int value = 0;
    for (int i = 0; i < width; ++i) {
      value = (value << 1) | (stream[position++] ? 1 : 0);
    }
    return value;
  };
  std::string out;
  while (true) {
    const auto mode = number(4);
    if (!mode || *mode == 0) {
      return out;
    }
    if (*mode != 4) {
      return std::nullopt;  // only byte mode is expected
    }
    const auto length = number(version <= 9 ? 8 : 16);
    if (!length) {
      return std::nullopt;
    }
    for (int i = 0; i < *length; ++i) {
      const auto byte = number(8);
      if (!byte) {
        return std::nullopt;
      }
      out += static_cast<char>(*byte);
    }
  }
}

}  // namespace vellacort::service::QrReader
