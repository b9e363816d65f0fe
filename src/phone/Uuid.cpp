/*
 * Draws 16 random bytes, overwrites the six bits that a version-4 UUID fixes, which leaves 122
 * random, and writes them as hex.
 */
#include "phone/Uuid.hpp"

#include <array>
#include <cstdint>

#include "crypto/Sha.hpp"

namespace vellacort::phone::Uuid {

std::string make(crypto::RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = crypto::toHex(bytes);
  // The 32 digits are cut at 8, 12, 16 and 20.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace vellacort::phone::Uuid
