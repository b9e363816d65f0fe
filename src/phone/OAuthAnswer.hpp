#pragma once
// OAuthAnswer is one answer of a provider's token or device-authorization
// endpoint, read as the OAuth readers share it: the body must be a JSON
// object, a text "error" is the provider's refusal (worded by its
// "error_description" when that is a text), and a lifetime or an interval
// is a whole number. Times from the provider are added to the phone's clock
// with the sum kept inside the range every reader of a time accepts, and a
// lifetime no clock could reach is refused rather than wrapped. The token,
// refresh token and device code members are wiped when the answer goes, so
// they do not stay behind in the heap.
// A value; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::phone {

class OAuthAnswer {
 public:
  // kMaxLifetime bounds a lifetime in seconds, either way: 2^53 − 1, the
  // largest time the kit reads or writes. Beyond it is no real lifetime.
  static constexpr std::int64_t kMaxLifetime = 9007199254740991;

  // read parses `body`, or gives nothing when it is not a JSON object.
  static std::optional<OAuthAnswer> read(std::span<const std::uint8_t> body);

  OAuthAnswer(OAuthAnswer&&) = default;
  OAuthAnswer& operator=(OAuthAnswer&&) = delete;
  OAuthAnswer(const OAuthAnswer&) = delete;
  OAuthAnswer& operator=(const OAuthAnswer&) = delete;
  ~OAuthAnswer();

  const nlohmann::json& object() const { return object_; }
  // errorCode is "error" when it is a text; an "error" of another kind is
  // no refusal.
  const std::string* errorCode() const;
  // errorText is "error_description" when it is a text, else the code;
  // nothing when there is no code.
  std::optional<std::string> errorText() const;
  // secret gives the text under `key` as secret bytes, or nothing when
  // the member is no text.
  std::optional<std::span<const std::uint8_t>> secret(const char* key) const;

  // integer reads `value` as a JSON number with a whole value within the
  // signed 64-bit range (3600 and 3600.0 alike), or nothing.
  static std::optional<std::int64_t> integer(const nlohmann::json& value);
  // expiry gives `now` + `lifetime` seconds, or nothing when the lifetime
  // lies beyond kMaxLifetime either way; the sum is clamped to ±kMaxLifetime.
  static std::optional<std::int64_t> expiry(std::int64_t now, std::int64_t lifetime);

 private:
  explicit OAuthAnswer(nlohmann::json object) : object_(std::move(object)) {}
  nlohmann::json object_;
};

}  // namespace vellacort::phone
