#pragma once
// Pairing is the phone's record of its pairing with one computer, read from the
// sealed answer to a confirmation or a recovery: the device id and device
// secret that authenticate the phone, the computer's daemon id and keys to pin
// from then on, its host, whether it offers the cloud road, the recovery
// codes, and the computer's signed proof that it took exactly this phone's keys.
// verifiesProof checks that proof against the keys the phone offered.
// A value (move-only, as it holds the device secret); callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

struct Pairing {
  std::string deviceID;                      // "device_id"
  std::string fingerprint;                   // "fingerprint": the computer's fingerprint of this phone's P-256 key
  crypto::SecureBytes deviceSecret;          // "device_secret"
  std::vector<std::string> recoveryCodes;    // "recovery_codes"; empty when absent
  std::string daemonID;                      // "daemon" → "daemon_id"
  std::string daemonHost;                    // "daemon" → "host"; empty when absent
  crypto::Bytes daemonSPKI;                  // "daemon" → "spki_b64": the computer's P-256 key, SPKI DER
  std::string daemonFingerprint;             // "daemon" → "fingerprint"
  std::optional<crypto::Bytes> daemonPQ;     // "daemon" → "pq_b64": the computer's raw ML-DSA-65 key
  std::optional<std::string> fingerprintPQ;  // "fingerprint_pq": of this phone's ML-DSA-65 key
  bool cloud = false;                        // "daemon" → "cloud"
  std::optional<std::string> daemonFingerprintPQ;  // "daemon" → "fingerprint_pq"
  std::optional<crypto::Bytes> proof;              // "proof": the computer's P-256 signature over the proof text
  std::optional<crypto::Bytes> proofPQ;            // "proof_pq": the computer's ML-DSA-65 signature over it
  std::int64_t recoveryLeft = 0;                   // "recovery_left"

  // from reads the inner pairing answer, or throws
  // RequestError::malformed("the pairing reply came back wrong") when a
  // required member is missing, of another type or not base64.
  static Pairing from(const nlohmann::json& inner);

  // verifiesProof tells whether the computer's key in `daemonSPKI` (and its
  // ML-DSA-65 key, when the record has one) signed the proof text of this
  // record's daemon id and device id and the three keys given. Never fails.
  bool verifiesProof(std::span<const std::uint8_t> myPublicKeyDER, std::span<const std::uint8_t> myPQPublicKey,
                     std::span<const std::uint8_t> myCloudKey) const;
};

}  // namespace vellacort::phone
