#pragma once
// OAuthTokens are the tokens a provider's token endpoint issued for one
// sign-in: the access token that later travels to the computer as a credential
// value, the refresh token that renews it, when the access token expires,
// and the scopes the provider said it granted. parse reads an endpoint's
// answer into tokens or the OAuthError why there are none, judging the
// body alone, never the HTTP status. encoded and decoded are the stored
// form the phone app keeps: {"accessToken", "refreshToken" (only when
// there is one), "expiresAt", "scope"}. Both tokens live in SecureBytes
// and never reach an error's text.
// A value; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

struct OAuthTokens {
  crypto::SecureBytes accessToken;
  std::optional<crypto::SecureBytes> refreshToken;  // none unless one was issued
  std::int64_t expiresAt = 0;                       // epoch seconds
  std::string scope;                                // as the provider wrote it; empty when it wrote none

  // parse reads one token answer at epoch second `now`, keeping
  // `previousRefresh` when the answer carries no refresh token. It throws
  // OAuthError: malformed for a body that is no JSON object, one without a
  // non-empty "access_token", or one without a usable "expires_in" (a whole
  // number, or a text of one, within the signed 64-bit range);
  // needsReconnect for "invalid_grant"; provider for any other text "error".
  static OAuthTokens parse(std::span<const std::uint8_t> body,
                           std::optional<std::span<const std::uint8_t>> previousRefresh, std::int64_t now);

  // needsRefresh tells whether fewer than `within` seconds are left at `now`.
  bool needsRefresh(std::int64_t within, std::int64_t now) const;

  // encoded gives the stored form's JSON text.
  crypto::SecureBytes encoded() const;
  // decoded reads the stored form, or gives nothing when "accessToken" or
  // "scope" is no text, "expiresAt" no whole number, or a "refreshToken"
  // there is neither a text nor null (null reads as no refresh token).
  static std::optional<OAuthTokens> decoded(std::span<const std::uint8_t> text);

  // copy makes a second owner of the same tokens.
  OAuthTokens copy() const;

  // Equal when every field is; the tokens are compared in constant time.
  bool operator==(const OAuthTokens& other) const;
};

}  // namespace vellacort::phone
