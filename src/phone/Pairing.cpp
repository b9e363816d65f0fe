/*
 * Reads the pairing answer into a record and checks the computer's signatures over it. from takes
 * the required members first and throws when one fails, then fills in the optional ones with
 * defaults. It does not check the proof, so a record counts as proven only once verifiesProof has
 * returned true for the keys the phone offered.
 */
#include "phone/Pairing.hpp"

#include <exception>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "kit/Base64.hpp"
#include "kit/JsonValues.hpp"
#include "phone/PairingProof.hpp"
#include "phone/RequestError.hpp"

namespace vellacort::phone {
namespace {

const char* const kWrong = "the pairing reply came back wrong";

// A missing text and a text that is not base64 both give nothing; from throws on that for the
// required key and leaves an optional field empty.
std::optional<crypto::Bytes> decoded(const nlohmann::json& object, std::string_view key) {
  const std::string* text = kit::JsonValues::text(object, key);
  return text == nullptr ? std::nullopt : kit::Base64::decode(*text);
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
  const std::string* text = kit::JsonValues::text(object, key);
  return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

}  // namespace

Pairing Pairing::from(const nlohmann::json& inner) {
  const std::string* deviceID = kit::JsonValues::text(inner, "device_id");
  // Each lookup runs only if the one before it succeeded, so a non-null daemon means the three
  // pointers above it are non-null too. The dereferences further down rely on this.
  const std::string* fingerprint = deviceID != nullptr ? kit::JsonValues::text(inner, "fingerprint") : nullptr;
  const std::string* secret = fingerprint != nullptr ? kit::JsonValues::text(inner, "device_secret") : nullptr;
  const nlohmann::json* daemon = secret != nullptr ? kit::JsonValues::object(inner, "daemon") : nullptr;
  if (daemon == nullptr) {
    throw RequestError::malformed(kWrong);
  }
  const std::string* daemonID = kit::JsonValues::text(*daemon, "daemon_id");
  const auto spki = daemonID != nullptr ? decoded(*daemon, "spki_b64") : std::nullopt;
  const std::string* daemonFingerprint = spki ? kit::JsonValues::text(*daemon, "fingerprint") : nullptr;
  if (daemonFingerprint == nullptr) {
    throw RequestError::malformed(kWrong);
  }

  Pairing record;
  record.deviceID = *deviceID;
  record.fingerprint = *fingerprint;
  record.deviceSecret = crypto::SecureBytes::fromText(*secret);
  record.daemonID = *daemonID;
  record.daemonSPKI = *spki;
  record.daemonFingerprint = *daemonFingerprint;

  if (const nlohmann::json* codes = kit::JsonValues::member(inner, "recovery_codes")) {
    record.recoveryCodes = kit::JsonValues::texts(*codes).value_or(std::vector<std::string>{});
  }
  record.daemonHost = optionalText(*daemon, "host").value_or("");
  record.daemonPQ = decoded(*daemon, "pq_b64");
  record.fingerprintPQ = optionalText(inner, "fingerprint_pq");
  record.cloud = kit::JsonValues::flag(*daemon, "cloud").value_or(false);
  record.daemonFingerprintPQ = optionalText(*daemon, "fingerprint_pq");
  record.proof = decoded(inner, "proof");
  record.proofPQ = decoded(inner, "proof_pq");
  // A missing count reads as 0, so 0 does not tell "none left" from "not stated".
  record.recoveryLeft = kit::JsonValues::whole(inner, "recovery_left").value_or(0);
  return record;
}

bool Pairing::verifiesProof(std::span<const std::uint8_t> myPublicKeyDER, std::span<const std::uint8_t> myPQPublicKey,
                            std::span<const std::uint8_t> myCloudKey) const {
  if (!proof) {
    return false;
  }
  // A key that cannot be read may throw; the catch turns that into a failed proof, so callers only
  // handle true or false.
  try {
    const auto macKey = crypto::P256PublicKey::fromDer(daemonSPKI);
    std::optional<crypto::MlDsa65PublicKey> macPQ;
    if (daemonPQ) {
      macPQ = crypto::MlDsa65PublicKey::fromRaw(*daemonPQ);
    }
    // The ids come from this record but the keys from the caller, so a proof signed over other
    // keys or another device id does not match this text.
    const crypto::Bytes text = PairingProof::text(daemonID, deviceID, myPublicKeyDER, myPQPublicKey, myCloudKey);
    if (!macKey.verify(*proof, text)) {
      return false;
    }
    // The P-256 signature decides alone when the record has no ML-DSA-65 key. With one, both
    // signatures must verify, and a missing proofPQ fails.
    if (!macPQ) {
      return true;
    }
    return proofPQ && macPQ->verify(*proofPQ, text);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vellacort::phone
