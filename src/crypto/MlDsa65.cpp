#include "crypto/MlDsa65.hpp"

// Implementation details: PQClean's ml-dsa-65 "clean" code does the work.
// Its key generation and its signing each draw 32 bytes through
// randombytes() (the key seed ξ, and the signing randomness rnd), so a key
// from a given seed and the deterministic signature (rnd = 0^32) are both
// made inside a DeterministicScope that serves exactly those bytes.

// PQClean's header declares C functions without saying so.
extern "C" {
#include "crypto_sign/ml-dsa-65/clean/api.h"
}

#include "crypto/CryptoError.hpp"
#include "crypto/PqRandom.hpp"
#include "crypto/Random.hpp"

namespace vellacort::crypto {

namespace {

constexpr std::size_t kExpandedSize = PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES;
static_assert(MlDsa65PublicKey::kSize == PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES);
static_assert(MlDsa65PublicKey::kSignatureSize == PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES);

constexpr char kPublicKeyLength[] = "an ML-DSA-65 public key has 1952 bytes";
constexpr char kSeedLength[] = "an ML-DSA-65 seed has 32 bytes";
constexpr char kKeyFailed[] = "the ML-DSA-65 key could not be made";
constexpr char kSignFailed[] = "the ML-DSA-65 signature could not be made";

// messageData gives a valid pointer even for an empty message: PQClean
// hands it on to its hash, and a null source is not allowed there.
const std::uint8_t* messageData(std::span<const std::uint8_t> message) {
  static const std::uint8_t kNothing = 0;
  return message.empty() ? &kNothing : message.data();
}

}  // namespace

MlDsa65PublicKey MlDsa65PublicKey::fromRaw(std::span<const std::uint8_t> raw) {
  if (raw.size() != kSize) {
    throw CryptoError(CryptoError::Kind::malformed, kPublicKeyLength);
  }
  return MlDsa65PublicKey(Bytes(raw.begin(), raw.end()));
}

bool MlDsa65PublicKey::verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) const {
  if (signature.size() != kSignatureSize) {
    return false;
  }
  return PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify(signature.data(), signature.size(), messageData(message),
                                                  message.size(), raw_.data()) == 0;
}

MlDsa65PrivateKey::MlDsa65PrivateKey(SecureBytes seed, SecureBytes expanded, MlDsa65PublicKey publicKey)
    : seed_(std::move(seed)), expanded_(std::move(expanded)), publicKey_(std::move(publicKey)) {}

MlDsa65PrivateKey MlDsa65PrivateKey::generate() { return fromSeed(Random::secureBytes(kSeedSize).view()); }

MlDsa65PrivateKey MlDsa65PrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedSize) {
    throw CryptoError(CryptoError::Kind::malformed, kSeedLength);
  }
  SecureBytes kept(seed);
  SecureBytes expanded(kExpandedSize);
  Bytes publicKey(MlDsa65PublicKey::kSize);
  int result = 0;
  {
    DeterministicScope scope(kept.view());
    result = PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(publicKey.data(), expanded.data());
  }
  if (result != 0) {
    throw CryptoError(CryptoError::Kind::failed, kKeyFailed);
  }
  return MlDsa65PrivateKey(std::move(kept), std::move(expanded), MlDsa65PublicKey(std::move(publicKey)));
}

Bytes MlDsa65PrivateKey::sign(std::span<const std::uint8_t> message) const {
  Bytes signature(MlDsa65PublicKey::kSignatureSize);
  std::size_t length = 0;
  if (PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature(signature.data(), &length, messageData(message), message.size(),
                                                  expanded_.data()) != 0 ||
      length != signature.size()) {
    throw CryptoError(CryptoError::Kind::failed, kSignFailed);
  }
  return signature;
}

Bytes MlDsa65PrivateKey::signDeterministic(std::span<const std::uint8_t> message) const {
  static constexpr std::uint8_t kZeroRandomness[32] = {};
  DeterministicScope scope(kZeroRandomness);
  return sign(message);
}

}  // namespace vellacort::crypto
