#pragma once
// X25519 is the elliptic-curve half of X-Wing (RFC 7748): a public key from
// a 32-byte private key, and the Diffie-Hellman exchange with a peer's
// 32-byte public key. An exchange whose result is all zero (the peer sent a
// low-order point) is refused, never handed on as a secret.
// Callable from any thread; a PrivateKey may be shared between threads.
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto::X25519 {

inline constexpr std::size_t kKeySize = 32;

// PrivateKey is a private key made ready once for repeated exchanges (its
// public key is computed when it is made, and only then).
class PrivateKey {
 public:
  // PrivateKey takes the 32-byte private key, or throws CryptoError.
  explicit PrivateKey(std::span<const std::uint8_t> raw);
  const Bytes& publicKey() const;
  // sharedSecret gives X25519(this, peerPublic), or throws CryptoError on a
  // wrong length or when the exchange fails (a low-order peer point).
  SecureBytes sharedSecret(std::span<const std::uint8_t> peerPublic) const;

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

// publicKey gives the public key of the 32-byte `privateKey`, or throws
// CryptoError on a wrong length.
Bytes publicKey(std::span<const std::uint8_t> privateKey);
// sharedSecret is PrivateKey(privateKey).sharedSecret(peerPublic).
SecureBytes sharedSecret(std::span<const std::uint8_t> privateKey, std::span<const std::uint8_t> peerPublic);

}  // namespace vellacort::crypto::X25519
