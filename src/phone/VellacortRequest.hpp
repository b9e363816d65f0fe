#pragma once
// VellacortRequest is a request as the phone received and checked it. Every
// road that fetches a request from the computer hands the object the service
// sent to fromDaemon, which proves before anything reaches a screen that
// the object carries what the phone needs, that its canonical text is
// really canonical, that the digest is that text's, and that the paired
// computer signed the approval binding of this very request. Its signatures are
// always checked: a request cannot be read without the computer's pinned P-256
// key, and the ML-DSA-65 signature is checked whenever the computer's
// post-quantum key is pinned.
//
// The value then gives the operation and fields taken from the canonical
// text (never from the members beside it) in display order with their
// labels, a warning notice the computer signed on its own, the approval binding
// the phone signs (binding) and how long the request has left.
// An immutable value; callable from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "phone/RequestError.hpp"
#include "platform/Clock.hpp"

namespace vellacort::phone {

// Field is one displayed field of a request. Each one made has a fresh id,
// so two receipts of one request show fields with different ids.
struct Field {
  std::string id;
  std::string label;
  std::string value;
  bool isLong = false;  // the body of a message or a post, shown in full

  Field(std::string label, std::string value, bool isLong);
};

struct VellacortRequest {
  std::int64_t version = 1;                  // "version"; 1 when absent or not a whole number
  std::string daemonID;                      // "daemon_id"
  std::string requestID;                     // "request_id"
  std::string canonicalText;                 // "canonical", exactly as received
  std::string digest;                        // the SHA-256 of the canonical text, lower-case hex
  std::int64_t issuedAt = 0;                 // "issued_at", epoch seconds
  std::int64_t expiresAt = 0;                // "expires_at", epoch seconds
  std::string summary;                       // "summary"; the operation when absent
  std::optional<std::string> notice;         // the warning notice that passed checkedNotice
  std::string operation;                     // the canonical text's "operation"
  std::vector<Field> fields;                 // the displayed fields, in display order
  std::string payloadJSON;                   // the whole received object as compact JSON
  std::map<std::string, std::string> named;  // each field key to its displayed value

  // order is the display order of the known field keys.
  static const std::vector<std::string_view>& order();

  // fromDaemon checks the request object the service sent against the
  // paired computer's P-256 key (SPKI DER) and, when given, its raw ML-DSA-65
  // key, and builds the value; it throws RequestError at the first failed
  // check (notFromMyDaemon when `pinnedDaemonSPKI` is empty). An expired
  // request is accepted; it reports hasExpired.
  static VellacortRequest fromDaemon(const nlohmann::json& object, std::span<const std::uint8_t> pinnedDaemonSPKI,
                                     std::optional<std::span<const std::uint8_t>> pinnedDaemonPQ);

  // checkedNotice gives the notice of `object` to show: a one-line text,
  // not blank, whose "notice_sig" the computer made with the `pinned` P-256 key
  // over "vellacort-notice-v1", the request id and the notice. Anything
  // else, an empty `pinned` included, gives nothing; a notice never fails
  // a request.
  static std::optional<std::string> checkedNotice(const nlohmann::json& object, std::string_view requestID,
                                                  std::span<const std::uint8_t> pinned);

  // bindingText gives the six lines the computer signed and the phone signs.
  static std::string bindingText(std::string_view daemonID, std::string_view requestID, std::string_view digest,
                                 std::int64_t issuedAt, std::int64_t expiresAt);

  // binding gives the approval binding to sign, or throws
  // RequestError::expired once no second is left.
  crypto::Bytes binding(const platform::Clock& clock = platform::Clock::system()) const;
  // secondsLeft is expiresAt less the current whole second, never below 0.
  std::int64_t secondsLeft(const platform::Clock& clock = platform::Clock::system()) const;
  // hasExpired is true from the second expiresAt on.
  bool hasExpired(const platform::Clock& clock = platform::Clock::system()) const { return secondsLeft(clock) == 0; }

  // payload is payloadJSON read back; an empty object when it does not read.
  nlohmann::json payload() const;
  // value gives the displayed value of the field `key`, or nothing when the
  // request has no such field; an empty value is still a value.
  std::optional<std::string> value(std::string_view key) const;
  // credentialName is the "credential" field's value when it is there and
  // not empty.
  std::optional<std::string> credentialName() const;
  // id is the request id.
  const std::string& id() const { return requestID; }

  // show gives the displayed value of one field.
  static std::string show(std::string_view key, const nlohmann::json& value);
  // label gives the label of one field key.
  static std::string label(std::string_view key);

  // Two receipts of one request are equal: same request id and digest.
  bool operator==(const VellacortRequest& other) const {
    return requestID == other.requestID && digest == other.digest;
  }
};

}  // namespace vellacort::phone

template <>
struct std::hash<vellacort::phone::VellacortRequest> {
  std::size_t operator()(const vellacort::phone::VellacortRequest& request) const noexcept {
    return std::hash<std::string>{}(request.requestID) ^ (std::hash<std::string>{}(request.digest) << 1);
  }
};
