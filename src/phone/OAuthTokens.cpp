#include "phone/OAuthTokens.hpp"

#include <cstring>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SecretText.hpp"
#include "phone/OAuthAnswer.hpp"
#include "phone/OAuthError.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::phone {
namespace {

// lifetime reads "expires_in": a whole JSON number, or a text that spells
// one in decimal with an optional sign.
std::optional<std::int64_t> lifetime(const nlohmann::json& object) {
  const nlohmann::json* value = kit::JsonValues::member(object, "expires_in");
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_string()) {
    return platform::Decimal::readSigned(value->get_ref<const std::string&>());
  }
  return OAuthAnswer::integer(*value);
}

std::optional<crypto::SecureBytes> copyOf(const std::optional<crypto::SecureBytes>& bytes) {
  if (!bytes) {
    return std::nullopt;
  }
  return bytes->copy();
}

}  // namespace

OAuthTokens OAuthTokens::parse(std::span<const std::uint8_t> body,
                               std::optional<std::span<const std::uint8_t>> previousRefresh, std::int64_t now) {
  const auto answer = OAuthAnswer::read(body);
  if (!answer) {
    throw OAuthError::malformed("the token answer was not JSON");
  }
  if (const auto error = answer->errorText()) {
    if (*answer->errorCode() == "invalid_grant") {
      throw OAuthError::needsReconnect(*error);
    }
    throw OAuthError::provider(*error);
  }
  const auto access = answer->secret("access_token");
  if (!access || access->empty()) {
    throw OAuthError::malformed("the token answer carried no access token");
  }
  const auto seconds = lifetime(answer->object());
  if (!seconds) {
    throw OAuthError::malformed("the token answer carried no lifetime");
  }
  OAuthTokens tokens;
  tokens.accessToken = crypto::SecureBytes(*access);
  if (const auto refresh = answer->secret("refresh_token")) {
    tokens.refreshToken = crypto::SecureBytes(*refresh);
  } else if (previousRefresh) {
    tokens.refreshToken = crypto::SecureBytes(*previousRefresh);
  }
  tokens.expiresAt = OAuthAnswer::expiry(now, *seconds);
  tokens.scope = kit::JsonValues::textOr(answer->object(), "scope", "");
  return tokens;
}

bool OAuthTokens::needsRefresh(std::int64_t within, std::int64_t now) const {
  // Both times are inside ±2^53 wherever they came from the kit, so the
  // difference cannot overflow; the saturating sum covers any other.
  return kit::saturatingSum(expiresAt, now == INT64_MIN ? INT64_MAX : -now) < within;
}

crypto::SecureBytes OAuthTokens::encoded() const {
  const crypto::SecureBytes head =
      kit::SecretText::object({{"expiresAt", expiresAt}, {"scope", scope}}, "accessToken", accessToken.view());
  if (!refreshToken) {
    return head.copy();
  }
  // The refresh token is written the same way on its own, and the two
  // objects joined: head without its "}", a ",", tail without its "{".
  const crypto::SecureBytes tail =
      kit::SecretText::object(nlohmann::json::object(), "refreshToken", refreshToken->view());
  crypto::SecureBytes out(head.size() + tail.size() - 1);
  std::memcpy(out.data(), head.data(), head.size() - 1);
  out.data()[head.size() - 1] = ',';
  std::memcpy(out.data() + head.size(), tail.data() + 1, tail.size() - 1);
  return out;
}

std::optional<OAuthTokens> OAuthTokens::decoded(std::span<const std::uint8_t> text) {
  // Both tokens are read straight into wiped memory, never into the JSON
  // value the rest is read into.
  static constexpr std::string_view kTokenKeys[] = {"accessToken", "refreshToken"};
  kit::SecretText::Secrets read;
  try {
    read = kit::SecretText::takeAll(text, kTokenKeys);
  } catch (const kit::JsonReadError&) {
    return std::nullopt;
  }
  auto& access = read.secrets[0];
  auto& refresh = read.secrets[1];
  const std::string* scope = kit::JsonValues::text(read.rest, "scope");
  const auto expiresAt = kit::JsonValues::whole(read.rest, "expiresAt");
  // A refresh token of null is none at all, as when the key is left out.
  if (!access || scope == nullptr || !expiresAt || !read.others[1].is_null()) {
    return std::nullopt;
  }
  OAuthTokens tokens;
  tokens.accessToken = std::move(*access);
  tokens.refreshToken = std::move(refresh);
  tokens.expiresAt = *expiresAt;
  tokens.scope = *scope;
  return tokens;
}

OAuthTokens OAuthTokens::copy() const { return {accessToken.copy(), copyOf(refreshToken), expiresAt, scope}; }

bool OAuthTokens::operator==(const OAuthTokens& other) const {
  const bool sameRefresh =
      refreshToken.has_value() == other.refreshToken.has_value() &&
      (!refreshToken || crypto::constantTimeEqual(refreshToken->view(), other.refreshToken->view()));
  return crypto::constantTimeEqual(accessToken.view(), other.accessToken.view()) && sameRefresh &&
         expiresAt == other.expiresAt && scope == other.scope;
}

}  // namespace vellacort::phone
