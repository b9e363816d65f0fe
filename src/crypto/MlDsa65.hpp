#pragma once
// MlDsa65 is the ML-DSA-65 signature (FIPS 204) with the empty context:
// the post-quantum half of the computer's and the phone's signatures. A private
// key is kept as its 32-byte seed; public keys (1952 bytes) and signatures
// (3309 bytes) are raw. Callable from any thread.
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

class MlDsa65PublicKey {
 public:
  static constexpr std::size_t kSize = 1952;
  static constexpr std::size_t kSignatureSize = 3309;
  // fromRaw takes the 1952-byte key, or throws CryptoError.
  static MlDsa65PublicKey fromRaw(std::span<const std::uint8_t> raw);
  const Bytes& raw() const { return raw_; }
  // verify checks `signature` over `message` with the empty context; a
  // signature of the wrong length is false.
  bool verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) const;

 private:
  friend class MlDsa65PrivateKey;  // makes the public half of a key it derives
  explicit MlDsa65PublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class MlDsa65PrivateKey {
 public:
  static constexpr std::size_t kSeedSize = 32;
  static MlDsa65PrivateKey generate();
  // fromSeed expands a 32-byte seed (FIPS 204 KeyGen_internal), or throws CryptoError.
  static MlDsa65PrivateKey fromSeed(std::span<const std::uint8_t> seed);

  const SecureBytes& seed() const { return seed_; }
  const MlDsa65PublicKey& publicKey() const { return publicKey_; }
  // sign gives a hedged signature (fresh randomness each call).
  Bytes sign(std::span<const std::uint8_t> message) const;
  // signDeterministic gives the deterministic signature, for known answers.
  Bytes signDeterministic(std::span<const std::uint8_t> message) const;

 private:
  MlDsa65PrivateKey(SecureBytes seed, SecureBytes expanded, MlDsa65PublicKey publicKey);
  SecureBytes seed_;
  SecureBytes expanded_;  // the expanded signing key
  MlDsa65PublicKey publicKey_;
};

}  // namespace vellacort::crypto
