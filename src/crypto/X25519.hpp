#pragma once
// X25519 is the elliptic-curve half of X-Wing (RFC 7748): a public key from
// a 32-byte private key, and the Diffie-Hellman exchange with a peer's
// 32-byte public key. An exchange whose result is all zero (the peer sent a
// low-order point) is refused, never handed on as a secret.
// Pure; callable from any thread.
#include <cstdint>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto::X25519 {

inline constexpr std::size_t kKeySize = 32;

// publicKey gives the public key of the 32-byte `privateKey`, or throws
// CryptoError on a wrong length.
Bytes publicKey(std::span<const std::uint8_t> privateKey);
// sharedSecret gives X25519(privateKey, peerPublic), or throws CryptoError
// on a wrong length or when the exchange fails (a low-order peer point).
SecureBytes sharedSecret(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> peerPublic);

}  // namespace vellacort::crypto::X25519
