#pragma once
// MacStandIn is a computer made of software for the kit's tests: it holds the
// computer's signing keys and its X-Wing key, and makes what the service sends a
// phone (signed request objects and notices, its signed card, sealed
// pairing answers, sealed replies) and opens what a phone sends it (sealed
// calls and credentials). It is written from the formats alone, apart from
// the service's code, so a fault on either side shows as a disagreement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/Canonical.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonReader.hpp"

namespace vellacort::phone::test {

inline crypto::Bytes bytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

inline std::string textOf(const crypto::SecureBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class MacStandIn {
 public:
  explicit MacStandIn(std::string daemonID = "mac-test")
      : daemonID_(std::move(daemonID)),
        key_(crypto::P256PrivateKey::generate()),
        pq_(crypto::MlDsa65PrivateKey::generate()),
        cloud_(crypto::XWingPrivateKey::generate()) {}

  const std::string& daemonID() const { return daemonID_; }
  crypto::Bytes spki() const { return key_.publicKey().der(); }
  crypto::Bytes pq() const { return pq_.publicKey().raw(); }
  const crypto::XWingPrivateKey& cloudKey() const { return cloud_; }
  std::string fingerprint() const { return kit::Fingerprint::of(spki()); }

  // restart gives the computer a fresh X-Wing key, as each start of its service
  // does; its signing keys stay.
  void restart() { cloud_ = crypto::XWingPrivateKey::generate(); }

  // binding is the six lines both sides sign.
  static std::string binding(std::string_view daemonID, std::string_view requestID, std::string_view digest,
                             std::int64_t issuedAt, std::int64_t expiresAt) {
    return "vellacort-v1\n" + std::string(daemonID) + "\n" + std::string(requestID) + "\n" + std::string(digest) +
           "\n" + std::to_string(issuedAt) + "\n" + std::to_string(expiresAt);
  }

  // request is the object the service sends for one request, signed with
  // both keys.
  nlohmann::json request(const std::string& requestID, const nlohmann::json& fields,
                         std::int64_t issuedAt = 1'700'000'000, std::int64_t expiresAt = 1'700'000'300,
                         const std::string& operation = "http.request") const {
    const std::string canonical =
        kit::Canonical::encode({{"operation", operation}, {"fields", fields}, {"request_id", requestID}});
    return signedObject(requestID, canonical, issuedAt, expiresAt);
  }

  // signedObject signs an object around any canonical text.
  nlohmann::json signedObject(const std::string& requestID, const std::string& canonical, std::int64_t issuedAt,
                              std::int64_t expiresAt) const {
    const std::string digest = kit::Canonical::digestOfText(canonical);
    const std::string bound = binding(daemonID_, requestID, digest, issuedAt, expiresAt);
    return {{"ok", true},
            {"canonical", canonical},
            {"digest", digest},
            {"daemon_id", daemonID_},
            {"request_id", requestID},
            {"issued_at", issuedAt},
            {"expires_at", expiresAt},
            {"daemon_sig", kit::Base64::encode(key_.sign(bytes(bound)))},
            {"daemon_sig_pq", kit::Base64::encode(pq_.sign(bytes(bound)))}};
  }

  // resign signs `object`'s binding again after a test changed it.
  void resign(nlohmann::json& object) const {
    const std::string bound = binding(object["daemon_id"].get<std::string>(), object["request_id"].get<std::string>(),
                                      object["digest"].get<std::string>(), object["issued_at"].get<std::int64_t>(),
                                      object["expires_at"].get<std::int64_t>());
    object["daemon_sig"] = kit::Base64::encode(key_.sign(bytes(bound)));
    object["daemon_sig_pq"] = kit::Base64::encode(pq_.sign(bytes(bound)));
  }

  // noticeSig is the signature of a warning notice.
  std::string noticeSig(std::string_view requestID, std::string_view notice) const {
    return kit::Base64::encode(
        key_.sign(bytes("vellacort-notice-v1\n" + std::string(requestID) + "\n" + std::string(notice))));
  }

  // card is the answer to "v1/card": the signed card with "ok".
  nlohmann::json card(std::int64_t at = 1'700'000'000, std::optional<std::string> daemonID = std::nullopt) const {
    const std::string text = kit::CloudCard::json(
        daemonID.value_or(daemonID_), cloud_.publicKey().raw(), at,
        [&](std::span<const std::uint8_t> m) { return key_.sign(m); },
        [&](std::span<const std::uint8_t> m) { return pq_.sign(m); });
    nlohmann::json answer = kit::JsonReader::read(text);
    answer["ok"] = true;
    return answer;
  }

  // proofText is the text the computer signs for a pairing.
  std::string proofText(std::string_view deviceID, std::span<const std::uint8_t> phoneSpki,
                        std::span<const std::uint8_t> phonePQ, std::span<const std::uint8_t> phoneCloud) const {
    return "vellacort-paired-v1|" + daemonID_ + "|" + std::string(deviceID) + "|" + kit::Fingerprint::of(phoneSpki) +
           "|" + kit::Fingerprint::of(phonePQ) + "|-|" + kit::Fingerprint::of(phoneCloud);
  }

  // pairingAnswer is the inner pairing answer for a phone with these keys.
  nlohmann::json pairingAnswer(const std::string& deviceID, std::span<const std::uint8_t> phoneSpki,
                               std::span<const std::uint8_t> phonePQ, std::span<const std::uint8_t> phoneCloud) const {
    const std::string proof = proofText(deviceID, phoneSpki, phonePQ, phoneCloud);
    return {{"ok", true},
            {"paired", true},
            {"device_id", deviceID},
            {"fingerprint", kit::Fingerprint::of(phoneSpki)},
            {"fingerprint_pq", kit::Fingerprint::of(phonePQ)},
            {"device_secret", std::string(48, 'd')},
            {"proof", kit::Base64::encode(key_.sign(bytes(proof)))},
            {"proof_pq", kit::Base64::encode(pq_.sign(bytes(proof)))},
            {"recovery_codes", {"abcde-fghjk", "23456-789ab"}},
            {"daemon",
             {{"daemon_id", daemonID_},
              {"host", "mac.local"},
              {"spki_b64", kit::Base64::encode(spki())},
              {"fingerprint", fingerprint()},
              {"pq_b64", kit::Base64::encode(pq())},
              {"fingerprint_pq", kit::Fingerprint::of(pq())},
              {"cloud", true}}}};
  }

  // wrap seals an inner pairing answer to the phone's cloud key.
  static nlohmann::json wrap(const nlohmann::json& inner, std::span<const std::uint8_t> phoneCloud, std::string_view id,
                             std::string_view kind = "pairing") {
    const std::string text = inner.dump();
    return {{"ok", true}, {"sealed", kit::CloudSeal::seal(bytes(text), phoneCloud, kind, id).asDictionary()}};
  }

  // openCall opens a sealed call posted to "v1/sealed".
  nlohmann::json openCall(const nlohmann::json& envelope) const {
    const auto opened = kit::CloudSeal::open(kit::CloudEnvelope::fromObject(envelope), cloud_);
    return kit::JsonReader::read(textOf(opened));
  }

  // openCredential opens the "cred" envelope an approval carries.
  nlohmann::json openCredential(const nlohmann::json& envelope) const { return openCall(envelope); }

  // reply seals a route's answer back to the phone, as the sealed route does.
  static nlohmann::json reply(const nlohmann::json& payload, std::string_view id,
                              std::span<const std::uint8_t> phoneCloud, std::int64_t status = 200) {
    const std::string text = nlohmann::json{{"status", status}, {"payload", payload}}.dump();
    return kit::CloudSeal::seal(bytes(text), phoneCloud, "reply", id).asDictionary();
  }

 private:
  std::string daemonID_;
  crypto::P256PrivateKey key_;
  crypto::MlDsa65PrivateKey pq_;
  crypto::XWingPrivateKey cloud_;
};

}  // namespace vellacort::phone::test
