#pragma once
// SoftPhone is a paired phone made of software, for tests of the service,
// its socket, its roads and its broker. It holds a phone's three keys (the
// P-256 and ML-DSA-65 keys it signs approvals with and the X-Wing key the
// computer seals answers to) and does what a phone does with them: it checks
// the computer's signatures on a fetched request, signs the approval binding it
// rebuilds from that request, and seals a credential for the computer's cloud
// key for one request. It is paired by writing its record straight into
// the service's device registry.
//
// It is written from the formats alone, apart from the service's own code,
// so a fault on either side shows as a disagreement.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudSeal.hpp"
#include "phone/RequestError.hpp"
#include "phone/VellacortRequest.hpp"
#include "service/core/Service.hpp"
#include "service/road/Devices.hpp"
#include "support/ServiceParts.hpp"

namespace vellacort::service {

class SoftPhone {
 public:
  // Reply is an approval as the phone's route hands it to the service.
  struct Reply {
    std::string requestID;
    std::string deviceID;
    std::string digest;
    std::string signature;                     // "signature": base64 of the DER P-256 signature
    std::optional<std::string> signaturePQ;    // "signature_pq": base64 of the ML-DSA-65 signature
    std::optional<nlohmann::json> credential;  // "credential": the sealed envelope's object form
  };

  // SoftPhone makes fresh keys; without `postQuantum` it pairs with a P-256
  // key alone, like an older phone.
  explicit SoftPhone(std::string deviceID = "phone-a", bool postQuantum = true)
      : deviceID_(std::move(deviceID)),
        signing_(crypto::P256PrivateKey::generate()),
        signingPQ_(postQuantum ? std::optional(crypto::MlDsa65PrivateKey::generate()) : std::nullopt),
        cloud_(crypto::XWingPrivateKey::generate()) {}

  const std::string& deviceID() const { return deviceID_; }

  // device is the record a pairing would have stored for this phone.
  Device device() const {
    Device record;
    record.deviceID = deviceID_;
    record.name = "Soft phone";
    record.spki = signing_.publicKey().der();
    if (signingPQ_) {
      record.pq = signingPQ_->publicKey().raw();
    }
    record.secret = std::string(48, 'c');
    record.cloudKey = cloud_.publicKey().raw();
    record.pairedAt = 1'700'000'000;
    return record;
  }

  // pairWith writes this phone into the service's registry.
  void pairWith(Service& service) const { ServiceParts::devices(service).put(device()); }

  // binding rebuilds, from a fetched request payload, the text a phone
  // signs: six lines, no line feed after the last.
  static crypto::Bytes binding(const nlohmann::json& payload) {
    const std::string text = "vellacort-v1\n" + payload.at("daemon_id").get<std::string>() + "\n" +
                             payload.at("request_id").get<std::string>() + "\n" +
                             payload.at("digest").get<std::string>() + "\n" +
                             std::to_string(payload.at("issued_at").get<std::int64_t>()) + "\n" +
                             std::to_string(payload.at("expires_at").get<std::int64_t>());
    return crypto::Bytes(text.begin(), text.end());
  }

  // trusts is whether `payload` passes the phone kit's own check of a
  // fetched request (canonical text, digest, and both signatures of the computer
  // whose P-256 key, SPKI DER, and ML-DSA-65 key, raw, a phone pinned at
  // pairing), as a real phone checks it before showing anything.
  static bool trusts(const nlohmann::json& payload, std::span<const std::uint8_t> macSpki,
                     std::span<const std::uint8_t> macPQ) {
    try {
      phone::VellacortRequest::fromDaemon(payload, macSpki, macPQ);
      return true;
    } catch (const phone::RequestError&) {
      return false;
    }
  }

  // approve answers yes to the request in `payload`, with no credential.
  Reply approve(const nlohmann::json& payload) const {
    const crypto::Bytes bound = binding(payload);
    Reply reply{payload.at("request_id").get<std::string>(), deviceID_,    payload.at("digest").get<std::string>(),
                kit::Base64::encode(signing_.sign(bound)),   std::nullopt, std::nullopt};
    if (signingPQ_) {
      reply.signaturePQ = kit::Base64::encode(signingPQ_->sign(bound));
    }
    return reply;
  }

  // approve answers yes to the request in `payload` with `offer` (the
  // credential's plaintext object) sealed to `macCloudKey`.
  Reply approve(const nlohmann::json& payload, const nlohmann::json& offer,
                std::span<const std::uint8_t> macCloudKey) const {
    Reply reply = approve(payload);
    reply.credential = seal(offer.dump(), macCloudKey, reply.requestID);
    return reply;
  }

  // offer is a credential's plaintext for one request.
  static nlohmann::json offer(const std::string& requestID, const std::string& name, const std::string& value,
                              const std::string& kind = "bearer") {
    return {{"request_id", requestID}, {"name", name}, {"value", value}, {"kind", kind}};
  }

  // seal seals `plaintext` to the computer's cloud key as a phone seals a
  // credential: kind "cred" and the request id, unless told otherwise.
  static nlohmann::json seal(std::string_view plaintext, std::span<const std::uint8_t> macCloudKey, std::string_view id,
                             std::string_view kind = "cred") {
    return kit::CloudSeal::seal(crypto::bytesOf(plaintext), macCloudKey, kind, id).asDictionary();
  }

  // send hands `reply` to the service as the route would, by `road`.
  static StoredRequest send(Service& service, const Reply& reply, std::string_view road = "lan",
                            const nlohmann::json& stamps = nullptr) {
    return service.approve(reply.requestID, reply.deviceID, reply.digest, reply.signature, reply.signaturePQ,
                           reply.credential ? &*reply.credential : nullptr, road, stamps);
  }

  // macCloudKey is the raw cloud key of the computer this service runs as.
  static crypto::Bytes macCloudKey(Service& service) { return service.identity().cloudKey().publicKey().raw(); }

 private:
  std::string deviceID_;
  crypto::P256PrivateKey signing_;
  std::optional<crypto::MlDsa65PrivateKey> signingPQ_;
  crypto::XWingPrivateKey cloud_;
};

}  // namespace vellacort::service
