/*
 * Joins the ids and key fingerprints into the exact bytes the computer's signature covers; text
 * only computes the fingerprints and leaves the joining to textOfFingerprints.
 */
#include "phone/PairingProof.hpp"

#include <string>

#include "kit/Fingerprint.hpp"

namespace vellacort::phone::PairingProof {

crypto::Bytes text(std::string_view daemonID, std::string_view deviceID, std::span<const std::uint8_t> publicKeyDER,
                   std::span<const std::uint8_t> pqPublicKey, std::span<const std::uint8_t> cloudKey) {
  return textOfFingerprints(daemonID, deviceID, kit::Fingerprint::of(publicKeyDER), kit::Fingerprint::of(pqPublicKey),
                            kit::Fingerprint::of(cloudKey));
}

crypto::Bytes textOfFingerprints(std::string_view daemonID, std::string_view deviceID, std::string_view fingerprint,
                                 std::string_view fingerprintPQ, std::string_view cloudFingerprint) {
  std::string joined(context);
  // Order and separators are part of what is signed. Ids "a" and "b" with fingerprints "x", "y"
  // and "z" give "vellacort-paired-v1|a|b|x|y|-|z".
  for (const std::string_view part :
       {daemonID, deviceID, fingerprint, fingerprintPQ, std::string_view("-"), cloudFingerprint}) {
    joined.append("|").append(part);
  }
  return crypto::Bytes(joined.begin(), joined.end());
}

}  // namespace vellacort::phone::PairingProof
