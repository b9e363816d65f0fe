/*
 * Turns each exchange with the daemon into one HTTP call and a typed result or an exception. Every
 * method goes through `call`, which sends the JSON, checks that the reply is an object marked ok
 * and throws otherwise, so the methods above it read only accepted replies. Pairing takes two
 * steps: `pair` fetches the fingerprint and the codes to choose from, then `confirm` sends the
 * chosen code; `recover` does it in one. Both of the latter end in `paired`, which opens the
 * sealed part of the reply through `unwrap`, builds the record and wipes the device secret from
 * the parsed JSON.
 */
#include "phone/DaemonClient.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/Base64.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Fingerprint.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/SecretText.hpp"
#include "phone/BaseURL.hpp"
#include "phone/RequestError.hpp"
#include "phone/RouteBodies.hpp"

namespace vellacort::phone {
namespace {

// A NaN, infinite, zero or negative timeout becomes kRequestTimeout, and a longer one is cut down
// to it. Without this, CurlHTTPClient would read such a value as no deadline at all.
double bounded(double timeout) {
  return std::isfinite(timeout) && timeout > 0 ? std::min(timeout, DaemonClient::kRequestTimeout)
                                               : DaemonClient::kRequestTimeout;
}

}  // namespace

// The client and the clock are kept as pointers and not owned, so both must outlive this object.
DaemonClient::DaemonClient(std::string base, double timeout, HTTPClient& http, const platform::Clock& clock)
    : base_(std::move(base)), timeout_(bounded(timeout)), http_(&http), clock_(&clock) {}

std::optional<DaemonClient> DaemonClient::fromAddress(std::string_view address, double timeout, HTTPClient& http,
                                                      const platform::Clock& clock) {
  auto base = BaseURL::fromAddress(address);
  if (!base) {
    return std::nullopt;
  }
  return DaemonClient(std::move(*base), timeout, http, clock);
}

// A call with a body is a POST in CurlHTTPClient, and one without is a GET. The HTTP status does
// not decide success; the reply's own "ok" does.
nlohmann::json DaemonClient::call(std::string_view path, const std::optional<nlohmann::json>& body) const {
  const std::string url = BaseURL::appending(base_, path);
  HTTPResponse response;
  if (body) {
    const std::string text = kit::JsonWriter::write(*body);
    response = http_->send(url, crypto::bytesOf(text), timeout_);
  } else {
    response = http_->send(url, std::nullopt, timeout_);
  }
  nlohmann::json reply = kit::JsonReader::read(response.body);
  if (!reply.is_object()) {
    throw RequestError::daemon("the daemon sent something unreadable");
  }
  // The flag is an optional, so a missing "ok" falls through to the refusals just as false does.
  if (kit::JsonValues::flag(reply, "ok") == true) {
    return reply;
  }
  if (const std::string* error = kit::JsonValues::text(reply, "error")) {
    throw RequestError::daemon(*error);
  }
  // The status is used only when the reply has no error text: {"ok":false} under a 403 reads "the
  // daemon refused (403)".
  throw RequestError::daemon("the daemon refused (" + std::to_string(response.status) + ")");
}

DaemonClient::Health DaemonClient::health() const {
  const nlohmann::json reply = call("v1/health");
  const std::string* daemonID = kit::JsonValues::text(reply, "daemon_id");
  const std::string* host = kit::JsonValues::text(reply, "host");
  return {daemonID != nullptr ? *daemonID : "?", host != nullptr ? *host : "",
          kit::JsonValues::whole(reply, "version").value_or(0), kit::JsonValues::flag(reply, "cloud").value_or(false)};
}

PendingList DaemonClient::pending() const { return PendingList::from(call("v1/pending"), clock_->now()); }

VellacortRequest DaemonClient::request(std::string_view requestID, std::span<const std::uint8_t> pinnedDaemonSPKI,
                                       std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ) const {
  const nlohmann::json reply = call("v1/request/" + BaseURL::segment(requestID));
  // The pinned keys come from the caller's own pairing arguments, never from the reply being read.
  return VellacortRequest::fromDaemon(reply, pinnedDaemonSPKI, pinnedDaemonPQ);
}

void DaemonClient::approve(const VellacortRequest& request, std::string_view deviceID,
                           std::span<const std::uint8_t> signature,
                           std::optional<std::span<const std::uint8_t>> pqSignature, std::optional<double> drawnAt,
                           DrawnFrom drawnFrom) const {
  // The reply's content is not needed: `call` returning at all means the daemon accepted, and a
  // refusal leaves as an exception.
  call("v1/approve",
       RouteBodies::approval(request, deviceID, signature, pqSignature, AnswerStamps::of(drawnAt, drawnFrom, *clock_)));
}

void DaemonClient::deny(const VellacortRequest& request, std::optional<double> drawnAt, DrawnFrom drawnFrom) const {
  call("v1/deny", RouteBodies::denial(request.requestID, AnswerStamps::of(drawnAt, drawnFrom, *clock_)));
}

DaemonClient::PairOffer DaemonClient::pair(std::string_view token, std::string_view deviceID, std::string_view name,
                                           std::span<const std::uint8_t> publicKeyDER,
                                           std::span<const std::uint8_t> pqPublicKey,
                                           std::span<const std::uint8_t> cloudPublicKey) const {
  const nlohmann::json reply =
      call("v1/pair", nlohmann::json{{"token", token},
                                     {"device_id", deviceID},
                                     {"name", name},
                                     {"public_key", kit::Base64::encode(publicKeyDER)},
                                     {"public_key_pq", kit::Base64::encode(pqPublicKey)},
                                     {"cloud_public_key", kit::Base64::encode(cloudPublicKey)}});
  const std::string* fingerprint = kit::JsonValues::text(reply, "fingerprint");
  const nlohmann::json* choices = kit::JsonValues::member(reply, "choices");
  const auto codes = choices != nullptr ? kit::JsonValues::texts(*choices) : std::nullopt;
  // Exactly three codes are required, so a caller can rely on that count. The post-quantum
  // fingerprint below is optional and its absence is passed on as nullopt.
  if (fingerprint == nullptr || !codes || codes->size() != 3) {
    throw RequestError::malformed("the pairing offer came back wrong");
  }
  const std::string* fingerprintPQ = kit::JsonValues::text(reply, "fingerprint_pq");
  return {*fingerprint, fingerprintPQ != nullptr ? std::optional<std::string>(*fingerprintPQ) : std::nullopt, *codes};
}

Pairing DaemonClient::confirm(std::string_view token, std::string_view code, std::string_view deviceID,
                              const crypto::XWingPrivateKey& unsealWith, std::string_view linkFingerprint) const {
  const nlohmann::json reply = call("v1/pair/confirm", nlohmann::json{{"token", token}, {"code", code}});
  Pairing record = paired(reply, unsealWith, deviceID);
  // The expected fingerprint comes from the link and not from the reply, so a reply cannot vouch
  // for itself. The check needs the unsealed key, hence its place after `paired`; on a mismatch
  // the record is dropped and never reaches the caller.
  if (!crypto::constantTimeEqual(kit::Fingerprint::of(record.daemonSPKI), linkFingerprint)) {
    throw RequestError::malformed("that pairing answer is not from the computer in the link");
  }
  return record;
}

Pairing DaemonClient::recover(std::string_view deviceID, std::string_view code, std::string_view name,
                              std::span<const std::uint8_t> publicKeyDER, std::span<const std::uint8_t> pqPublicKey,
                              std::span<const std::uint8_t> cloudPublicKey,
                              const crypto::XWingPrivateKey& unsealWith) const {
  nlohmann::json body = {{"code", code},
                         {"name", name},
                         {"public_key", kit::Base64::encode(publicKeyDER)},
                         {"public_key_pq", kit::Base64::encode(pqPublicKey)},
                         {"cloud_public_key", kit::Base64::encode(cloudPublicKey)}};
  // With no device id known, the key is left out and `unwrap` takes the id the envelope names.
  if (!deviceID.empty()) {
    body["device_id"] = deviceID;
  }
  return paired(call("v1/recover", body), unsealWith, deviceID);
}

Pairing DaemonClient::paired(const nlohmann::json& reply, const crypto::XWingPrivateKey& key,
                             std::string_view deviceID) const {
  nlohmann::json inner = unwrap(reply, key, deviceID);
  try {
    // The secret is wiped from the JSON whether the record is built or `from` throws, since
    // nlohmann::json does not clear its strings when freed.
    Pairing record = Pairing::from(inner);
    kit::SecretText::wipe(inner, "device_secret");
    return record;
  } catch (...) {
    kit::SecretText::wipe(inner, "device_secret");
    throw;
  }
}

// Opens the sealed pairing answer and gives its JSON, still holding the device secret, which the
// caller must wipe. A reply without a "sealed" object is refused, so a pairing is never taken from
// plain JSON.
nlohmann::json DaemonClient::unwrap(const nlohmann::json& reply, const crypto::XWingPrivateKey& key,
                                    std::string_view deviceID) {
  const nlohmann::json* sealed = kit::JsonValues::object(reply, "sealed");
  if (sealed == nullptr) {
    throw RequestError::malformed("that computer answered the pairing in the clear");
  }
  const kit::CloudEnvelope envelope = kit::CloudEnvelope::fromObject(*sealed);
  // An empty device id skips only the comparison with the envelope's id; the kind must still
  // match, and the inner id is compared with the envelope's further down.
  if (envelope.kind != "pairing" || (!deviceID.empty() && envelope.id != deviceID)) {
    throw RequestError::malformed("that pairing answer is not for this phone's offer");
  }
  const crypto::SecureBytes opened = kit::CloudSeal::open(envelope, key);
  nlohmann::json inner;
  try {
    inner = kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
  } catch (const kit::JsonReadError&) {
    // The reader's error is swapped for a RequestError, so bad sealed text is reported like the
    // other malformed answers.
    throw RequestError::malformed("the sealed answer did not decode");
  }
  if (!inner.is_object()) {
    throw RequestError::malformed("the sealed answer did not decode");
  }
  const std::string* innerID = kit::JsonValues::text(inner, "device_id");
  // The id inside the seal must equal the one on the envelope. The JSON is already parsed by now,
  // so the secret is wiped here before throwing; `paired` has not yet received it and could not do
  // so.
  if (innerID == nullptr || *innerID != envelope.id) {
    kit::SecretText::wipe(inner, "device_secret");
    throw RequestError::malformed("that pairing answer names another device");
  }
  return inner;
}

}  // namespace vellacort::phone
