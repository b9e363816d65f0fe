/*
 * Makes an offer with an absolute expiry, writes it as JSON and compares two offers. The expiry is
 * worked out once, from the clock and a lifetime; writing and comparing only read the stored
 * fields.
 */
#include "phone/CredentialOffer.hpp"

#include <stdexcept>
#include <utility>

#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SecretText.hpp"

namespace vellacort::phone {

CredentialOffer CredentialOffer::forRequest(const VellacortRequest& request, std::string name, std::string kind,
                                            crypto::SecureBytes value, std::int64_t lifetime,
                                            std::optional<std::int64_t> holdSeconds, const platform::Clock& clock) {
  const double now = clock.now();
  // Both tests are negated so that NaN, which fails every comparison, is refused as well. They
  // must stay ahead of the cast below, which is undefined for a double outside the 64-bit range.
  if (!(now < static_cast<double>(kit::JsonValues::kMaxTime)) ||
      !(now > -static_cast<double>(kit::JsonValues::kMaxTime))) {
    throw std::out_of_range("the clock is beyond the times an offer can carry");
  }
  // A sum held at the 64-bit range's end lies past kMaxTime, so it is refused too.
  const std::int64_t expiresAt = kit::saturatingSum(static_cast<std::int64_t>(now), lifetime);
  if (expiresAt > kit::JsonValues::kMaxTime || expiresAt < -kit::JsonValues::kMaxTime) {
    throw std::out_of_range("an offer's lifetime is beyond the times it can carry");
  }
  return CredentialOffer{request.requestID, std::move(name), std::move(kind), std::move(value), expiresAt, holdSeconds};
}

crypto::SecureBytes CredentialOffer::asJSON() const {
  nlohmann::json members = {{"request_id", requestID}, {"name", name}, {"kind", kind}, {"expires_at", expiresAt}};
  // An absent, zero or negative hold leaves the key out.
  if (holdSeconds && *holdSeconds >= 1) {
    members["hold_seconds"] = *holdSeconds;
  }
  // The value travels apart from `members`, because a string inside nlohmann::json is freed
  // without being wiped.
  return kit::SecretText::object(members, "value", value.view());
}

bool CredentialOffer::operator==(const CredentialOffer& other) const {
  return requestID == other.requestID && name == other.name && kind == other.kind &&
         crypto::constantTimeEqual(value.view(), other.value.view()) && expiresAt == other.expiresAt &&
         holdSeconds == other.holdSeconds;
}

}  // namespace vellacort::phone
