#pragma once
// Hex writes bytes as hex digits and reads hex digits back, for every layer
// that spells bytes as text: digests, file names, percent escapes, pairing
// addresses. It sits in the crypto layer because that is the bottom one, so
// the platform layer can use it too.
// Pure; callable from any thread.
#include <cstdint>
#include <span>
#include <string>

namespace vellacort::crypto {

// toHex writes bytes as lower-case hex.
std::string toHex(std::span<const std::uint8_t> bytes);

// hexDigitValue gives the value of the hex digit `c` (either case), or -1
// when `c` is not one. Inline: decoders call it once per byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// isHexDigit tells whether `c` is 0-9, a-f or A-F.
constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

}  // namespace vellacort::crypto
