/*
 * Turns each byte into two digits, high half first, so 0x2f becomes 2f and no bytes give an empty
 * string.
 */
#include "crypto/Hex.hpp"

namespace vellacort::crypto {

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace vellacort::crypto
