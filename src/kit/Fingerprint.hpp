#pragma once
// Fingerprint names a key for a person to compare: the SHA-256 of the key's
// bytes, as its first 16 lower-case hex digits in four groups of four joined
// by "-". Status lines, the pairing link and the device list show it, and
// the phone uses the computer's to name its cloud records. Each caller picks
// which encoding of a key it passes (the computer's P-256 key as SPKI DER).
// Pure; callable from any thread.
#include <cstdint>
#include <span>
#include <string>

namespace vellacort::kit::Fingerprint {

// of returns the fingerprint of `bytes`, such as "e3b0-c442-98fc-1c14".
std::string of(std::span<const std::uint8_t> bytes);

}  // namespace vellacort::kit::Fingerprint
