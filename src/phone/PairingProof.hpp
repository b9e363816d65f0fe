#pragma once
// PairingProof builds the text the computer signs when it pairs a phone: the
// context, the computer's daemon id, the phone's device id and the fingerprints
// of the three keys the phone offered, so a signature over it proves that
// the computer took exactly this phone's keys under this device id.
// Pure; callable from any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone::PairingProof {

// context opens every proof text.
inline constexpr std::string_view context = "vellacort-paired-v1";

// text gives the proof text for the phone's P-256 key (SPKI DER), its raw
// ML-DSA-65 key and its raw X-Wing key: seven parts joined by "|", the
// sixth always "-".
crypto::Bytes text(std::string_view daemonID, std::string_view deviceID, std::span<const std::uint8_t> publicKeyDER,
                   std::span<const std::uint8_t> pqPublicKey, std::span<const std::uint8_t> cloudKey);

// textOfFingerprints gives the same text from three fingerprints as the
// caller gives them ("-" for a key that was not offered).
crypto::Bytes textOfFingerprints(std::string_view daemonID, std::string_view deviceID, std::string_view fingerprint,
                                 std::string_view fingerprintPQ, std::string_view cloudFingerprint);

}  // namespace vellacort::phone::PairingProof
