/*
 * Turns the body of a device sign-in answer into a filled DeviceCode or throws an OAuthError.
 * OAuthAnswer does the reading and keeps the device code apart from the plain members. Each
 * required member is checked before the result is built, so no half-filled value leaves parse.
 */
#include "phone/DeviceCode.hpp"

#include <algorithm>

#include "kit/JsonValues.hpp"
#include "phone/OAuthAnswer.hpp"
#include "phone/OAuthError.hpp"

namespace vellacort::phone {
namespace {

// isHttpsPage tells whether `text` is an https address with a host: the
// scheme exactly "https", then "://" and a host, and nothing a URL cannot
// hold as written (no blanks, no controls).
bool isHttpsPage(std::string_view text) {
  if (!text.starts_with("https://")) {
    return false;
  }
  const std::string_view rest = text.substr(8);
  const std::size_t hostEnd = rest.find_first_of("/?#");
  if (rest.substr(0, hostEnd).empty()) {
    return false;
  }
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as controls without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
  });
}

}  // namespace

DeviceCode DeviceCode::parse(std::span<const std::uint8_t> body, std::int64_t now) {
  const auto answer = OAuthAnswer::read(body);
  if (!answer) {
    throw OAuthError::malformed("the device-code answer was not JSON");
  }
  // Tested before the codes, since a refusal need not carry any and should be reported in the
  // provider's words.
  if (const auto error = answer->errorText()) {
    throw OAuthError::provider(*error);
  }
  const nlohmann::json& object = answer->object();
  // A view into answer's memory, so answer must outlive its use below.
  const auto device = answer->secret("device_code");
  const std::string* user = kit::JsonValues::text(object, "user_code");
  if (!device || device->empty() || user == nullptr || user->empty()) {
    throw OAuthError::malformed("the device-code answer carried no code");
  }
  const std::string* page = kit::JsonValues::text(object, "verification_uri");
  if (page == nullptr || !isHttpsPage(*page)) {
    throw OAuthError::malformed("the device-code answer named no https page");
  }
  const nlohmann::json* lifetime = kit::JsonValues::member(object, "expires_in");
  const auto seconds = lifetime == nullptr ? std::nullopt : OAuthAnswer::integer(*lifetime);
  if (!seconds) {
    throw OAuthError::malformed("the device-code answer carried no lifetime");
  }
  const nlohmann::json* given = kit::JsonValues::member(object, "interval");
  const auto interval = given == nullptr ? std::nullopt : OAuthAnswer::integer(*given);

  DeviceCode code;
  code.deviceCode = crypto::SecureBytes(*device);
  code.userCode = *user;
  code.verificationURL = *page;
  code.expiresAt = OAuthAnswer::expiry(now, *seconds);
  // A missing or unreadable interval becomes 5, 0 becomes 1 and 7200 becomes 3600.
  code.interval = std::clamp(interval.value_or(kDefaultInterval), std::int64_t{1}, kMaxInterval);
  return code;
}

bool DeviceCode::operator==(const DeviceCode& other) const {
  return crypto::constantTimeEqual(deviceCode.view(), other.deviceCode.view()) && userCode == other.userCode &&
         verificationURL == other.verificationURL && expiresAt == other.expiresAt && interval == other.interval;
}

}  // namespace vellacort::phone
