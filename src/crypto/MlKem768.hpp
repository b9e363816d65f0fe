#pragma once
// MlKem768 is the ML-KEM-768 key encapsulation (FIPS 203), the
// post-quantum half of X-Wing. Keys come from the 64-byte seed d‖z; an
// encapsulation key whose coefficients are not all below q is refused.
// Callable from any thread.
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

struct Encapsulation {
  Bytes ciphertext;
  SecureBytes sharedSecret;
};

class MlKem768PublicKey {
 public:
  static constexpr std::size_t kSize = 1184;
  static constexpr std::size_t kCiphertextSize = 1088;
  // fromRaw takes the 1184-byte key after the modulus check, or throws CryptoError.
  static MlKem768PublicKey fromRaw(std::span<const std::uint8_t> raw);
  const Bytes& raw() const { return raw_; }
  Encapsulation encapsulate() const;
  // encapsulateDerand uses the 32-byte message m given, for known answers.
  Encapsulation encapsulateDerand(std::span<const std::uint8_t> m) const;

 private:
  friend class MlKem768PrivateKey;  // a key made from a seed needs no modulus check
  explicit MlKem768PublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class MlKem768PrivateKey {
 public:
  static constexpr std::size_t kSeedSize = 64;
  static MlKem768PrivateKey generate();
  // fromSeed expands the 64-byte seed d‖z, or throws CryptoError.
  static MlKem768PrivateKey fromSeed(std::span<const std::uint8_t> seed);
  // fromExpanded takes the 2400-byte decapsulation key (for known answers)
  // after FIPS 203's check that its embedded encapsulation key passes the
  // modulus check and matches the hash stored beside it, or throws
  // CryptoError.
  static MlKem768PrivateKey fromExpanded(std::span<const std::uint8_t> expanded);

  const MlKem768PublicKey& publicKey() const { return publicKey_; }
  const SecureBytes& expanded() const { return expanded_; }
  // decapsulate opens a 1088-byte ciphertext (implicit rejection gives a
  // pseudo-random secret), or throws CryptoError on a wrong length.
  SecureBytes decapsulate(std::span<const std::uint8_t> ciphertext) const;

 private:
  MlKem768PrivateKey(SecureBytes expanded, MlKem768PublicKey publicKey)
      : expanded_(std::move(expanded)), publicKey_(std::move(publicKey)) {}
  SecureBytes expanded_;
  MlKem768PublicKey publicKey_;
};

}  // namespace vellacort::crypto
