/*
 * Carries the phone's calls to its computer over HTTP, with each call and its reply encrypted. A
 * call first needs the computer's card, whose signatures are checked against the keys pinned at
 * pairing and whose key the call is sealed to. The sealed envelope is posted to one route, and the
 * reply must match the call's id before it is opened with the phone's own key. The public
 * operations build a method, path and body and go through `call`. The card is kept after the first
 * fetch under a mutex, so later calls reuse it.
 */
#include "phone/SealedRoad.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/Base64.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/JsonWriter.hpp"
#include "kit/SecretText.hpp"
#include "phone/BaseURL.hpp"
#include "phone/RequestError.hpp"
#include "phone/RouteBodies.hpp"
#include "phone/Uuid.hpp"

namespace vellacort::phone {
namespace {

// Zero, negative, infinite and NaN timeouts become kRequestTimeout, and a larger one is cut down
// to it, so the result is positive and finite.
double bounded(double timeout) {
  return std::isfinite(timeout) && timeout > 0 ? std::min(timeout, SealedRoad::kRequestTimeout)
                                               : SealedRoad::kRequestTimeout;
}

// refusal gives the error of an answer whose "ok" is not true.
RequestError refusal(const nlohmann::json& answer) {
  const std::string* error = kit::JsonValues::text(answer, "error");
  return RequestError::daemon(error != nullptr ? *error : "the computer refused");
}

}  // namespace

SealedRoad::SealedRoad(std::string base, Paired paired, crypto::XWingPrivateKey cloudKey, double timeout,
                       HTTPClient& http, const platform::Clock& clock, crypto::RandomSource& random)
    : base_(std::move(base)),
      paired_(std::move(paired)),
      cloudKey_(std::move(cloudKey)),
      timeout_(bounded(timeout)),
      http_(http),
      clock_(clock),
      random_(random) {}

std::unique_ptr<SealedRoad> SealedRoad::fromAddress(std::string_view address, Paired paired,
                                                    crypto::XWingPrivateKey cloudKey, double timeout, HTTPClient& http,
                                                    const platform::Clock& clock, crypto::RandomSource& random) {
  auto base = BaseURL::fromAddress(address);
  if (!base) {
    return nullptr;
  }
  return std::make_unique<SealedRoad>(std::move(*base), std::move(paired), std::move(cloudKey), timeout, http, clock,
                                      random);
}

nlohmann::json SealedRoad::plain(std::string_view path, const std::optional<nlohmann::json>& body, bool expectOK) {
  const std::string url = BaseURL::appending(base_, path);
  HTTPResponse response;
  if (body) {
    const std::string text = kit::JsonWriter::write(*body);
    // `text` is a named local so that its bytes stay alive while send reads them.
    response = http_.send(url, crypto::bytesOf(text), timeout_);
  } else {
    response = http_.send(url, std::nullopt, timeout_);
  }
  nlohmann::json answer = kit::JsonReader::read(response.body);
  if (!answer.is_object()) {
    throw RequestError::daemon("that computer sent something unreadable");
  }
  // A missing "ok" counts as a refusal just as false does. The sealed route turns this check off,
  // since its answer is an envelope.
  if (expectOK && kit::JsonValues::flag(answer, "ok") != true) {
    throw refusal(answer);
  }
  return answer;
}

kit::CloudCard SealedRoad::card(const nlohmann::json& reply, std::string_view daemonID,
                                std::span<const std::uint8_t> pinnedDaemonSPKI,
                                std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ) {
  // Only the card's own members: the signatures cover the card's message,
  // not whatever else the answer carries.
  nlohmann::json own = nlohmann::json::object();
  for (const char* key : {"daemon_id", "key", "at", "sig", "sig_pq"}) {
    if (const nlohmann::json* value = kit::JsonValues::member(reply, key)) {
      own[key] = *value;
    }
  }
  // "sig_pq" is not required here. Whether a card may lack it is left to CloudCard::read, which is
  // given the pinned post-quantum key when there is one.
  for (const char* key : {"daemon_id", "key", "at", "sig"}) {
    if (!own.contains(key)) {
      throw RequestError::malformed("that computer's card came back wrong");
    }
  }
  std::string text;
  try {
    text = kit::JsonWriter::write(own);
  } catch (const kit::JsonWriterError&) {
    throw RequestError::malformed("that computer's card came back wrong");
  }
  const auto card = kit::CloudCard::read(text, pinnedDaemonSPKI, pinnedDaemonPQ);
  // A genuine signature is not enough: the card must also name the daemon this phone paired with.
  // Both failures give the same error.
  if (!card || card->daemonID != daemonID) {
    throw RequestError::notFromMyDaemon();
  }
  return *card;
}

kit::CloudCard SealedRoad::refreshCard() {
  const nlohmann::json answer = plain("v1/card", std::nullopt, true);
  std::optional<std::span<const std::uint8_t>> pq;
  if (paired_.pinnedDaemonPQ) {
    // This is a view of the key inside paired_, not a copy, so it is valid only while the road
    // exists.
    pq = *paired_.pinnedDaemonPQ;
  }
  kit::CloudCard fetched = card(answer, paired_.daemonID, paired_.pinnedDaemonSPKI, pq);
  // The lock is taken after the fetch and the check, so no thread waits on the network for it. Two
  // threads may fetch at once, and the later store stays.
  const std::lock_guard lock(mutex_);
  card_ = fetched;
  return fetched;
}

kit::CloudCard SealedRoad::currentCard() {
  {
    // The inner block releases the lock before refreshCard, which takes the same mutex itself.
    // Holding it across that call would lock it twice on one thread.
    const std::lock_guard lock(mutex_);
    if (card_) {
      return *card_;
    }
  }
  return refreshCard();
}

crypto::SecureBytes SealedRoad::inner(const std::string& method, const std::string& path,
                                      const nlohmann::json& body) const {
  const nlohmann::json members = {{"device_id", paired_.deviceID}, {"method", method}, {"path", path}, {"body", body}};
  // The device secret is handed over apart from the other members, so it never sits in an ordinary
  // JSON value, and the finished text is in SecureBytes.
  return kit::SecretText::object(members, "device_secret", paired_.deviceSecret.view());
}

nlohmann::json SealedRoad::call(std::string_view method, std::string_view path,
                                const std::optional<nlohmann::json>& body) {
  const kit::CloudCard mac = currentCard();
  // The id is made anew for each call. It is sealed with the call and compared with the reply's id
  // below.
  const std::string id = Uuid::make(random_);
  const crypto::SecureBytes plaintext =
      inner(std::string(method), std::string(path), body ? *body : nlohmann::json::object());
  const kit::CloudEnvelope sealed = kit::CloudSeal::seal(plaintext.view(), mac.key, "call", id);

  const nlohmann::json answer = plain("v1/sealed", sealed.asDictionary(), false);
  kit::CloudEnvelope reply;
  try {
    reply = kit::CloudEnvelope::fromObject(answer);
  } catch (const kit::SealedError&) {
    // A computer that refuses before it can seal a reply answers with a plain "error" text, which
    // is passed on as its own words. Anything else that is not an envelope is malformed.
    if (const std::string* error = kit::JsonValues::text(answer, "error")) {
      throw RequestError::daemon(*error);
    }
    throw RequestError::malformed("that was not a sealed reply");
  }
  // Checked before opening, so a reply that belongs to another call, or an envelope of another
  // kind, is turned away without being decrypted.
  if (reply.kind != "reply" || reply.id != id) {
    throw RequestError::malformed("that reply is not this call's");
  }
  const crypto::SecureBytes opened = kit::CloudSeal::open(reply, cloudKey_);
  nlohmann::json outer;
  try {
    // The view reads the decrypted bytes where they lie, which avoids a plain string copy of the
    // whole reply.
    outer = kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
  } catch (const kit::JsonReadError&) {
    throw RequestError::malformed("the reply did not decode");
  }
  const nlohmann::json* payload = kit::JsonValues::object(outer, "payload");
  if (payload == nullptr) {
    throw RequestError::malformed("the reply did not decode");
  }
  // The "ok" test that was skipped for the outer answer is made here, on the decrypted payload.
  if (kit::JsonValues::flag(*payload, "ok") != true) {
    throw refusal(*payload);
  }
  return *payload;
}

PendingList SealedRoad::pending() { return PendingList::from(call("GET", "/v1/pending"), clock_.now()); }

// The payload is not needed, but a refusal still reaches the caller as the error thrown by `call`.
void SealedRoad::nudgeSeen(std::string_view id) { call("POST", "/v1/nudge/seen", nlohmann::json{{"id", id}}); }

VellacortRequest SealedRoad::request(std::string_view requestID) {
  const nlohmann::json payload = call("GET", "/v1/request/" + std::string(requestID));
  std::optional<std::span<const std::uint8_t>> pq;
  if (paired_.pinnedDaemonPQ) {
    pq = *paired_.pinnedDaemonPQ;
  }
  return VellacortRequest::fromDaemon(payload, paired_.pinnedDaemonSPKI, pq);
}

void SealedRoad::approve(const VellacortRequest& request, std::span<const std::uint8_t> signature,
                         std::optional<std::span<const std::uint8_t>> pqSignature, const CredentialOffer* credential,
                         std::optional<double> drawnAt, DrawnFrom drawnFrom) {
  nlohmann::json body = RouteBodies::approval(request, paired_.deviceID, signature, pqSignature,
                                              AnswerStamps::of(drawnAt, drawnFrom, clock_));
  if (credential != nullptr) {
    const kit::CloudCard mac = currentCard();
    const crypto::SecureBytes offer = credential->asJSON();
    // The credential is sealed on its own, under the kind "cred" and with the request's id, and
    // then travels inside the body that `call` seals again. It therefore stays encrypted even in
    // the opened call.
    body[CredentialOffer::field] =
        kit::CloudSeal::seal(offer.view(), mac.key, "cred", request.requestID).asDictionary();
  }
  call("POST", "/v1/approve", body);
}

void SealedRoad::endAllowance(std::string_view requestID) {
  call("POST", "/v1/allowance/end", nlohmann::json{{"request_id", requestID}});
}

void SealedRoad::deny(const VellacortRequest& request, std::optional<double> drawnAt, DrawnFrom drawnFrom) {
  call("POST", "/v1/deny", RouteBodies::denial(request.requestID, AnswerStamps::of(drawnAt, drawnFrom, clock_)));
}

std::vector<std::string> SealedRoad::announce(const std::vector<SecretAnnouncement>& secrets, std::int64_t seq) {
  // The result is the answer's "added" list, which is empty when the computer sends none.
  return RouteBodies::texts(call("POST", "/v1/secrets", RouteBodies::announcement(secrets, seq)), "added");
}

void SealedRoad::registerCloudKey(std::span<const std::uint8_t> cloudPublicKey) {
  call("POST", "/v1/cloud-key", nlohmann::json{{"cloud_public_key", kit::Base64::encode(cloudPublicKey)}});
}

}  // namespace vellacort::phone
