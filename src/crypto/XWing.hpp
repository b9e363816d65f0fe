#pragma once
// XWing is the hybrid KEM of ML-KEM-768 and X25519 that seals envelopes to
// the computer and to phones: a 32-byte seed, 1216-byte public keys (ML-KEM
// 1184 ‖ X25519 32), 1120-byte ciphertexts and a 32-byte shared secret
// SHA3-256(ss_M ‖ ss_X ‖ ct_X ‖ pk_X ‖ label). Callable from any thread.
#include <span>

#include "crypto/MlKem768.hpp"
#include "crypto/SecureBytes.hpp"
#include "crypto/X25519.hpp"

namespace vellacort::crypto {

class XWingPublicKey {
 public:
  static constexpr std::size_t kSize = 1216;
  static constexpr std::size_t kCiphertextSize = 1120;
  // fromRaw takes a 1216-byte key whose ML-KEM part passes the modulus
  // check, or throws CryptoError.
  static XWingPublicKey fromRaw(std::span<const std::uint8_t> raw);
  const Bytes& raw() const { return raw_; }
  // encapsulate throws CryptoError when the X25519 exchange fails (a
  // low-order point), never returning a weak secret.
  Encapsulation encapsulate() const;
  // encapsulateDerand uses the 64-byte eseed given, for known answers.
  Encapsulation encapsulateDerand(std::span<const std::uint8_t> eseed) const;

 private:
  friend class XWingPrivateKey;  // a key made from a seed needs no modulus check
  explicit XWingPublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class XWingPrivateKey {
 public:
  static constexpr std::size_t kSeedSize = 32;
  static XWingPrivateKey generate();
  // fromSeed expands a 32-byte seed, or throws CryptoError.
  static XWingPrivateKey fromSeed(std::span<const std::uint8_t> seed);

  const SecureBytes& seed() const { return seed_; }
  const XWingPublicKey& publicKey() const { return publicKey_; }
  // decapsulate opens a 1120-byte ciphertext, or throws CryptoError.
  SecureBytes decapsulate(std::span<const std::uint8_t> ciphertext) const;

 private:
  XWingPrivateKey(SecureBytes seed, MlKem768PrivateKey mlkem, X25519::PrivateKey x25519, XWingPublicKey publicKey);
  SecureBytes seed_;
  MlKem768PrivateKey mlkem_;
  X25519::PrivateKey x25519_;
  XWingPublicKey publicKey_;
};

}  // namespace vellacort::crypto
