#pragma once
// QuotedPrintable undoes the quoted-printable transfer encoding of mail
// bodies, and walks it token by token for readers that need to know which
// input gave each output byte (the encoded-word decoder asks that of a
// tail of a text without decoding it again). It is forgiving and never
// fails: "=" and two hex digits is the byte they spell, "=" before a line
// break joins the lines, and any other "=" stays as it is (a last "="
// goes).
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/Hex.hpp"

namespace vellacort::kit::QuotedPrintable {

// decode undoes quoted-printable encoding as described above.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> data);

// forEachByte calls `emit(at, byte)` for each byte that decode gives, in
// order, where `at` is where the token that gives it starts in `data`.
template <typename Emit>
void forEachByte(std::span<const std::uint8_t> data, Emit&& emit);

// The walk is here, not behind a call per byte, because a body is decoded
// a byte at a time: a call for each would slow the reading of a whole mail
// by a tenth.
template <typename Emit>
void forEachByte(std::span<const std::uint8_t> data, Emit&& emit) {
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t c = data[i];
    if (c != '=') {
      emit(i, c);
      ++i;
      continue;
    }
    if (i + 1 == data.size()) {
      return;
    }
    const std::uint8_t after = data[i + 1];
    if (after == '\r') {
      i += 2;
      if (i < data.size() && data[i] == '\n') {
        ++i;
      }
      continue;
    }
    if (after == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 < data.size() && crypto::isHexDigit(static_cast<char>(after)) &&
        crypto::isHexDigit(static_cast<char>(data[i + 2]))) {
      emit(i, static_cast<std::uint8_t>(crypto::hexDigitValue(static_cast<char>(after)) << 4 |
                                        crypto::hexDigitValue(static_cast<char>(data[i + 2]))));
      i += 3;
      continue;
    }
    emit(i, c);
    ++i;
  }
}

}  // namespace vellacort::kit::QuotedPrintable
