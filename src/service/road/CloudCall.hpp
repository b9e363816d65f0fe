#pragma once
// CloudCall is what the computer reads and writes for one call a phone leaves in
// the cloud zone: the check that a call record and the envelope in it
// belong together, the call the envelope opens to (the phone's device id
// and secret, the key it wants its reply sealed to, and one call of the
// route table), and the reply record that answers it. The cloud road opens
// the envelope and judges the phone; these parts only read and build.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudRecord.hpp"
#include "service/road/RouteResult.hpp"

namespace vellacort::service::CloudCall {

// bound tells whether `record` may carry `envelope`: the record is of kind
// "call" and named "call-" and the envelope's id. The seal authenticates
// the id, so this ties the record's name to what the phone sealed.
bool bound(const kit::CloudRecord& record, const kit::CloudEnvelope& envelope);

// Opened is the call an envelope opened to, with the device secret kept
// out of the JSON value.
struct Opened {
  nlohmann::json fields;                      // the call's object, without "device_secret"
  std::optional<crypto::SecureBytes> secret;  // "device_secret" when it is a text

  // deviceID is "device_id" when it is a text.
  std::optional<std::string> deviceID() const;
  // replyKey is "reply_to" decoded from base64 when it is a usable raw
  // X-Wing public key; nothing for anything else, which is ignored.
  std::optional<crypto::Bytes> replyKey() const;
  // method and path are the route's, when they are texts.
  std::optional<std::string> method() const;
  std::optional<std::string> path() const;
  // body is "body" when it is an object, else an empty object.
  nlohmann::json body() const;
  // putAt and answerBy are "put_at" and "answer_by" when they are finite
  // numbers: when the phone put the call and when its wait for the reply
  // ends, in milliseconds since 1970 by the phone's clock.
  std::optional<double> putAt() const;
  std::optional<double> answerBy() const;
};

// read reads the bytes an envelope opened to, or nothing when they are not
// a JSON object.
std::optional<Opened> read(std::span<const std::uint8_t> plaintext);

// replyText is the reply's plaintext, {"status", "payload"} written
// compactly; it throws kit::JsonWriterError when the payload cannot be written.
std::string replyText(const RouteResult& result);

// reply is the record that answers `call`, whose envelope's id is `callID`:
// named "reply-" and the id, with the call's pair, to the phone, of kind
// "reply", carrying `body` (the sealed reply envelope's JSON text), made at
// `atMs` and expiring with the call, for the phone waits no longer than its
// call lives: the call's expiry, no later than the cloud's default
// retention after `atMs`. A call already past its expiry by this clock (its
// phone's clock is behind) gives the reply as long from `atMs` as the call
// had from its "at" to its expiry, within that retention: swept at once,
// such a reply would never reach its phone. A call whose times say no
// lifetime gives `atMs`.
kit::CloudRecord reply(const kit::CloudRecord& call, const std::string& callID, std::string body, double atMs);

// claim is the record by which this computer takes `call` up before carrying
// it out (kit/Cloud.hpp): named "claim-" and the id, to the phone, of kind
// "claim", with the body "{}" and the reply's times.
kit::CloudRecord claim(const kit::CloudRecord& call, const std::string& callID, double atMs);

}  // namespace vellacort::service::CloudCall
