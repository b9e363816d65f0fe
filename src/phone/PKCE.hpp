#pragma once
// PKCE makes the proof that ties an authorization code to the phone that
// asked for it (RFC 7636, method S256): a fresh code verifier per sign-in
// attempt, kept by the caller, and its challenge, which travels in the
// authorization URL. Only the phone that holds the verifier can exchange
// the code the provider sends back.
// Pure apart from the random source; callable from any thread.
#include <cstdint>
#include <span>
#include <string>

#include "crypto/Random.hpp"
#include "crypto/SecureBytes.hpp"

namespace vellacort::phone::PKCE {

// verifier gives a new code verifier: 48 random bytes in base64url without
// padding, 64 characters. It throws crypto::CryptoError when the random
// source fails.
crypto::SecureBytes verifier(crypto::RandomSource& random = crypto::Random::system());

// challenge gives the S256 challenge of `verifier`: its SHA-256 in base64url
// without padding, 43 characters.
std::string challenge(std::span<const std::uint8_t> verifier);

}  // namespace vellacort::phone::PKCE
