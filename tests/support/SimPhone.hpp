#pragma once
// SimPhone is a phone on the LAN made of software, for the tests of the
// phone's routes: it reads a pairing link, offers its keys over HTTP,
// confirms with the number the terminal shows, opens the sealed pairing
// answer and checks the computer's proof and fingerprint, then drives the
// sealed road: it reads the computer's card under the keys it pinned, seals
// each call to the card's key with its device id and secret inside, and
// opens the sealed reply. Its signing keys are a SoftPhone's, which also
// signs approvals and seals credentials; its own X-Wing key opens what the
// computer seals to it.
//
// Written from the formats alone, apart from the service's code, so a
// fault on either side shows as a disagreement.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "crypto/Random.hpp"
#include "crypto/XWing.hpp"
#include "kit/Base64.hpp"
#include "kit/CloudCard.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "support/RawClient.hpp"
#include "support/SoftPhone.hpp"

namespace vellacort::service {

class SimPhone {
 public:
  // Link is a pairing link taken apart.
  struct Link {
    std::map<std::string, std::string> fields;  // "v", "d", "h", "p", "t", "f"
    std::string token() const { return fields.at("t"); }
  };

  // Reply is an inner answer of the sealed road.
  struct Reply {
    std::int64_t status = 0;
    nlohmann::json payload;
  };

  SimPhone(int port, std::string deviceID, bool postQuantum = true)
      : port_(port), soft_(deviceID, postQuantum), cloud_(crypto::XWingPrivateKey::generate()) {}

  const std::string& deviceID() const { return soft_.deviceID(); }
  const std::string& secret() const { return secret_; }
  const crypto::XWingPrivateKey& cloud() const { return cloud_; }

  static Link parse(const std::string& link) {
    const std::string prefix = "vellacort://pair?";
    EXPECT_EQ(0u, link.find(prefix)) << link;
    Link out;
    std::string rest = link.substr(prefix.size());
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string pair = rest.substr(0, amp);
      const auto equals = pair.find('=');
      out.fields[pair.substr(0, equals)] = pair.substr(equals + 1);
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return out;
  }

  // keys is the offer's key fields, as base64.
  nlohmann::json keys(bool withCloud = true) const {
    const Device record = soft_.device();
    nlohmann::json out = {{"public_key", kit::Base64::encode(record.spki)}};
    if (record.pq) {
      out["public_key_pq"] = kit::Base64::encode(*record.pq);
    }
    if (withCloud) {
      out["cloud_public_key"] = kit::Base64::encode(cloud_.publicKey().raw());
    }
    return out;
  }

  // offer sends POST /v1/pair for the link's window.
  RawClient::Answer offer(const Link& link, const std::string& name = "Ada's phone") const {
    nlohmann::json body = keys();
    body["token"] = link.token();
    body["device_id"] = deviceID();
    body["name"] = name;
    return RawClient::request(port_, "POST", "/v1/pair", body);
  }

  // confirm sends POST /v1/pair/confirm with `code` and, when the computer
  // answered with a sealed pairing, opens it, checks it against the link
  // and keeps the secret and the computer's keys. It gives the opened answer, or
  // the clear refusal.
  nlohmann::json confirm(const Link& link, const std::string& code) {
    const auto answer =
        RawClient::request(port_, "POST", "/v1/pair/confirm", {{"token", link.token()}, {"code", code}});
    if (answer.status != 200) {
      return answer.body;
    }
    return take(answer.body, &link);
  }

  // recover sends POST /v1/recover with `code` and takes the answer as confirm does.
  RawClient::Answer recover(const std::string& code, std::optional<std::string> id, bool withCloud = true) {
    nlohmann::json body = keys(withCloud);
    body["code"] = code;
    if (id) {
      body["device_id"] = *id;
    }
    return RawClient::request(port_, "POST", "/v1/recover", body);
  }

  // take opens a sealed pairing or recovery answer and keeps what it gives.
  nlohmann::json take(const nlohmann::json& answer, const Link* link) {
    EXPECT_EQ(true, answer.value("ok", false));
    const auto envelope = kit::CloudEnvelope::fromObject(answer.at("sealed"));
    EXPECT_EQ("pairing", envelope.kind);
    EXPECT_EQ(deviceID(), envelope.id);
    const crypto::SecureBytes opened = kit::CloudSeal::open(envelope, cloud_);
    const auto paired = nlohmann::json::parse(opened.view().begin(), opened.view().end());
    const auto daemon = paired.at("daemon");
    macSpki_ = *kit::Base64::decode(daemon.at("spki_b64").get<std::string>());
    macPQ_ = *kit::Base64::decode(daemon.at("pq_b64").get<std::string>());
    if (link) {
      // The fingerprint on the screen pins the key the answer names.
      EXPECT_EQ(link->fields.at("f"), kit::Fingerprint::of(macSpki_));
      EXPECT_EQ(link->fields.at("d"), daemon.at("daemon_id"));
    }
    EXPECT_EQ(kit::Fingerprint::of(macSpki_), daemon.at("fingerprint"));
    EXPECT_EQ(kit::Fingerprint::of(macPQ_), daemon.at("fingerprint_pq"));
    const Device record = soft_.device();
    const std::string proof = "vellacort-paired-v1|" + daemon.at("daemon_id").get<std::string>() + "|" + deviceID() +
                              "|" + kit::Fingerprint::of(record.spki) + "|" +
                              (record.pq ? kit::Fingerprint::of(*record.pq) : "-") + "|-|" +
                              kit::Fingerprint::of(cloud_.publicKey().raw());
    EXPECT_TRUE(crypto::P256PublicKey::fromDer(macSpki_).verify(
        *kit::Base64::decode(paired.at("proof").get<std::string>()), crypto::bytesOf(proof)));
    EXPECT_TRUE(crypto::MlDsa65PublicKey::fromRaw(macPQ_).verify(
        *kit::Base64::decode(paired.at("proof_pq").get<std::string>()), crypto::bytesOf(proof)));
    secret_ = paired.at("device_secret");
    return paired;
  }

  // readCard fetches the computer's card and keeps its cloud key when the card
  // verifies under the keys pinned at pairing.
  bool readCard() {
    auto card = RawClient::request(port_, "GET", "/v1/card").body;
    card.erase("ok");
    const auto read = kit::CloudCard::read(card.dump(), macSpki_, std::span<const std::uint8_t>(macPQ_));
    if (!read) {
      return false;
    }
    macCloudKey_ = read->key;
    return true;
  }

  // envelope seals an inner call for the computer, with this phone's credentials
  // unless told otherwise.
  nlohmann::json envelope(const std::string& method, const std::string& path, const nlohmann::json& body,
                          std::optional<std::string> secret = std::nullopt, const std::string& id = "c1") const {
    const nlohmann::json call = {{"device_id", deviceID()},
                                 {"device_secret", secret.value_or(secret_)},
                                 {"method", method},
                                 {"path", path},
                                 {"body", body}};
    return kit::CloudSeal::seal(crypto::bytesOf(call.dump()), macCloudKey_, "call", id).asDictionary();
  }

  // call makes one sealed call and opens the reply; a refusal in the clear
  // comes back with its outer status and payload.
  Reply call(const std::string& method, const std::string& path,
             const nlohmann::json& body = nlohmann::json::object()) {
    const std::string id = "c" + std::to_string(++calls_);
    const auto answer = RawClient::request(port_, "POST", "/v1/sealed", envelope(method, path, body, std::nullopt, id));
    if (answer.status != 200) {
      return {answer.status, answer.body};
    }
    const auto reply = kit::CloudEnvelope::fromObject(answer.body);
    EXPECT_EQ("reply", reply.kind);
    EXPECT_EQ(id, reply.id);
    const crypto::SecureBytes opened = kit::CloudSeal::open(reply, cloud_);
    const auto inner = nlohmann::json::parse(opened.view().begin(), opened.view().end());
    return {inner.at("status").get<std::int64_t>(), inner.at("payload")};
  }

  // trusts checks the computer's signatures on a fetched request.
  bool trusts(const nlohmann::json& payload) const { return SoftPhone::trusts(payload, macSpki_, macPQ_); }

  // approval is the body of POST /v1/approve for a fetched request, with
  // `offer` sealed to the computer's cloud key when given.
  nlohmann::json approval(const nlohmann::json& payload,
                          const std::optional<nlohmann::json>& offer = std::nullopt) const {
    const auto reply = offer ? soft_.approve(payload, *offer, macCloudKey_) : soft_.approve(payload);
    nlohmann::json body = {{"request_id", reply.requestID},
                           {"device_id", reply.deviceID},
                           {"digest", reply.digest},
                           {"signature", reply.signature}};
    if (reply.signaturePQ) {
      body["signature_pq"] = *reply.signaturePQ;
    }
    if (reply.credential) {
      body["credential"] = *reply.credential;
    }
    return body;
  }

  const crypto::Bytes& macCloudKey() const { return macCloudKey_; }

 private:
  int port_;
  SoftPhone soft_;
  crypto::XWingPrivateKey cloud_;
  std::string secret_;
  crypto::Bytes macSpki_;
  crypto::Bytes macPQ_;
  crypto::Bytes macCloudKey_;
  int calls_ = 0;
};

}  // namespace vellacort::service
