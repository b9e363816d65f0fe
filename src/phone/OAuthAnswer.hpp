#pragma once
// OAuthAnswer is one answer of a provider's token or device-authorization
// endpoint, read as the OAuth readers share it: the body must be a JSON
// object, a text "error" is the provider's refusal (worded by its
// "error_description" when that is a text), and a lifetime or an interval
// is a whole number. Times from the provider are added to the phone's clock
// with the sum saturated at the range every reader of a time accepts, so
// any lifetime of the signed 64-bit range is taken and none wraps. The
// token, refresh token, identity token and device code members are read
// straight into wiped memory, never into a JSON value or a growing string,
// so they do not stay behind in the heap.
// A value; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "kit/SecretText.hpp"

namespace vellacort::phone {

class OAuthAnswer {
 public:
  // kMaxTime bounds an expiry in epoch seconds, either way: 2^53 − 1, the
  // largest time the kit reads or writes.
  static constexpr std::int64_t kMaxTime = 9007199254740991;

  // read parses `body`, or gives nothing when it is not a JSON object.
  static std::optional<OAuthAnswer> read(std::span<const std::uint8_t> body);

  OAuthAnswer(OAuthAnswer&&) = default;
  OAuthAnswer& operator=(OAuthAnswer&&) = delete;
  OAuthAnswer(const OAuthAnswer&) = delete;
  OAuthAnswer& operator=(const OAuthAnswer&) = delete;

  // object is the answer without its secret members.
  const nlohmann::json& object() const { return object_; }
  // errorCode is "error" when it is a text; an "error" of another kind is
  // no refusal.
  const std::string* errorCode() const;
  // errorText is "error_description" when it is a text, else the code;
  // nothing when there is no code.
  std::optional<std::string> errorText() const;
  // secret gives the text of the secret member `key` ("access_token",
  // "refresh_token", "id_token" or "device_code"), or nothing when the
  // member is no text.
  std::optional<std::span<const std::uint8_t>> secret(std::string_view key) const;

  // integer reads `value` as a JSON number with a whole value within the
  // signed 64-bit range (3600 and 3600.0 alike), or nothing.
  static std::optional<std::int64_t> integer(const nlohmann::json& value);
  // expiry gives `now` + `lifetime` seconds, saturated at ±kMaxTime.
  static std::int64_t expiry(std::int64_t now, std::int64_t lifetime);

 private:
  explicit OAuthAnswer(kit::SecretText::Secrets read)
      : object_(std::move(read.rest)), secrets_(std::move(read.secrets)) {}
  nlohmann::json object_;
  std::vector<std::optional<crypto::SecureBytes>> secrets_;  // in the order of kSecretKeys
};

}  // namespace vellacort::phone
