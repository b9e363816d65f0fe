#pragma once
// DeviceCode is a provider's answer to a device sign-in's first request
// (RFC 8628): the device code the phone polls with, the short code the
// person types on the provider's verification page, that https page, when
// the codes run out and how long to wait before each poll. parse reads it
// from the answer's body; the provider's lifetime and interval are checked
// and bounded before they touch the phone's clock.
// A value; callable from any thread.
#include <cstdint>
#include <span>
#include <string>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

struct DeviceCode {
  crypto::SecureBytes deviceCode;  // sent back with every poll; a secret until it expires
  std::string userCode;            // the code the person types
  std::string verificationURL;     // the provider's page, always https
  std::int64_t expiresAt = 0;      // epoch seconds
  std::int64_t interval = 5;       // seconds before each poll, 1 to kMaxInterval

  // kDefaultInterval is the wait when the answer names none.
  static constexpr std::int64_t kDefaultInterval = 5;
  // kMaxInterval bounds the wait between polls: a provider asking for more
  // is answered less slowly than it asked rather than waited on for hours.
  static constexpr std::int64_t kMaxInterval = 3600;

  // parse reads the device-authorization answer `body` at epoch second
  // `now`. It throws OAuthError: malformed when the body is no JSON object,
  // carries no device or user code, names no https verification page, or
  // no whole "expires_in" (a number, not a text; within
  // the signed 64-bit range); provider for a text "error".
  static DeviceCode parse(std::span<const std::uint8_t> body, std::int64_t now);

  // Equal when every field is; the device code is compared in constant time.
  bool operator==(const DeviceCode& other) const;
};

}  // namespace vellacort::phone
