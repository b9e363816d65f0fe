/*
 * Cuts the first 16 digits of a SHA-256 hex string into dash-joined groups; the digest's other
 * digits are dropped.
 */
#include "kit/Fingerprint.hpp"

#include "crypto/Sha.hpp"

namespace vellacort::kit::Fingerprint {

std::string of(std::span<const std::uint8_t> bytes) {
  const std::string hex = crypto::Sha256::hex(bytes);
  std::string out;
  // 16 digits and 3 dashes make 19 characters.
  out.reserve(19);
  for (std::size_t group = 0; group < 4; ++group) {
    if (group > 0) {
      out += '-';
    }
    out.append(hex, group * 4, 4);
  }
  return out;
}

}  // namespace vellacort::kit::Fingerprint
