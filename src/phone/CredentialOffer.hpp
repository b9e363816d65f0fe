#pragma once
// CredentialOffer is the credential the phone hands over with an approval,
// for that one request: the secret's name and kind, the value itself and
// when the offer lapses, with the hold the person allowed for a standing
// approval. The road that approves writes it as a JSON text and seals it to
// the computer as an envelope of kind "cred" named by the request id, carried in
// the approval body under `field`. The value is a SecureBytes and its JSON
// text is written straight into one, so the value never lingers unwiped.
// A value; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/SecureBytes.hpp"
#include "phone/VellacortRequest.hpp"
#include "platform/Clock.hpp"

namespace vellacort::phone {

struct CredentialOffer {
  // field is the key of the sealed offer in the approval body.
  static constexpr const char* field = "credential";
  // defaultLifetime is an offer's usual life in seconds: long enough for
  // the computer to make its call, short enough that a stray offer soon lapses.
  static constexpr std::int64_t defaultLifetime = 60;

  std::string requestID;                    // the request the offer answers
  std::string name;                         // the secret's name, as the request names it
  std::string kind;                         // "bearer", "api_key", "basic" or "cookie"
  crypto::SecureBytes value;                // the secret value
  std::int64_t expiresAt = 0;               // epoch seconds
  std::optional<std::int64_t> holdSeconds;  // a standing approval's length, written only from 1

  // forRequest makes an offer for `request` that lapses `lifetime` seconds
  // after the clock's current whole second. It throws std::out_of_range
  // when that time is beyond 2^53 seconds either way.
  static CredentialOffer forRequest(const VellacortRequest& request, std::string name, std::string kind,
                                    crypto::SecureBytes value, std::int64_t lifetime = defaultLifetime,
                                    std::optional<std::int64_t> holdSeconds = std::nullopt,
                                    const platform::Clock& clock = platform::Clock::system());

  // asJSON gives the object the roads seal, as JSON text: "request_id",
  // "name", "kind", "value", "expires_at" and, from 1, "hold_seconds".
  crypto::SecureBytes asJSON() const;

  // Offers are equal when every field is; the values compare in constant time.
  bool operator==(const CredentialOffer& other) const;
};

}  // namespace vellacort::phone
