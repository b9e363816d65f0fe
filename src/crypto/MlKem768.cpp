#include "crypto/MlKem768.hpp"

extern "C" {
#include "crypto_kem/ml-kem-768/clean/api.h"
}

#include "crypto/CryptoError.hpp"
#include "crypto/Random.hpp"
#include "crypto/Sha.hpp"

// The derandomised entry points live in the scheme's kem.h, which shares
// its folder's header names with the signature scheme; they are declared
// here.
extern "C" {
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                                                 const std::uint8_t* coins);
}

namespace vellacort::crypto {

namespace {

constexpr std::size_t kExpandedSize = PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES;
constexpr std::size_t kSharedSecretSize = PQCLEAN_MLKEM768_CLEAN_CRYPTO_BYTES;
constexpr std::size_t kMessageSize = 32;
// The encoded vector t̂ (three polynomials of 256 12-bit coefficients)
// comes first in an encapsulation key; the 32-byte matrix seed follows.
constexpr std::size_t kEncodedVectorSize = 3 * 384;
// The decapsulation key is s ‖ ek ‖ H(ek) ‖ z.
constexpr std::size_t kEmbeddedKeyOffset = kEncodedVectorSize;
constexpr std::size_t kHashOffset = kEmbeddedKeyOffset + MlKem768PublicKey::kSize;
constexpr std::uint16_t kQ = 3329;

static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES == MlKem768PublicKey::kSize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES == MlKem768PublicKey::kCiphertextSize);
static_assert(kExpandedSize == kHashOffset + 2 * 32);

// reduced is FIPS 203's modulus check: decoding every 12-bit coefficient
// of t̂ must give a value below q, or the key could be re-encoded to other
// bytes than it arrived as. The key is public, so branching is fine.
bool reduced(std::span<const std::uint8_t> key) {
  for (std::size_t i = 0; i < kEncodedVectorSize; i += 3) {
    const std::uint16_t a = static_cast<std::uint16_t>(key[i] | ((key[i + 1] & 0x0f) << 8));
    const std::uint16_t b = static_cast<std::uint16_t>((key[i + 1] >> 4) | (key[i + 2] << 4));
    if (a >= kQ || b >= kQ) {
      return false;
    }
  }
  return true;
}

void checkPublicKey(std::span<const std::uint8_t> raw) {
  if (raw.size() != MlKem768PublicKey::kSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 public key must be 1184 bytes");
  }
  if (!reduced(raw)) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 public key has a coefficient of q or more");
  }
}

}  // namespace

MlKem768PublicKey MlKem768PublicKey::fromRaw(std::span<const std::uint8_t> raw) {
  checkPublicKey(raw);
  return MlKem768PublicKey(Bytes(raw.begin(), raw.end()));
}

Encapsulation MlKem768PublicKey::encapsulate() const {
  SecureBytes m = Random::secureBytes(kMessageSize);
  return encapsulateDerand(m.view());
}

Encapsulation MlKem768PublicKey::encapsulateDerand(std::span<const std::uint8_t> m) const {
  if (m.size() != kMessageSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 encapsulation message must be 32 bytes");
  }
  Encapsulation out{Bytes(kCiphertextSize), SecureBytes(kSharedSecretSize)};
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(out.ciphertext.data(), out.sharedSecret.data(), raw_.data(), m.data());
  return out;
}

MlKem768PrivateKey MlKem768PrivateKey::generate() {
  SecureBytes seed = Random::secureBytes(kSeedSize);
  return fromSeed(seed.view());
}

MlKem768PrivateKey MlKem768PrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 seed must be 64 bytes");
  }
  Bytes pk(MlKem768PublicKey::kSize);
  SecureBytes expanded(kExpandedSize);
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pk.data(), expanded.data(), seed.data());
  return MlKem768PrivateKey(std::move(expanded), MlKem768PublicKey(std::move(pk)));
}

MlKem768PrivateKey MlKem768PrivateKey::fromExpanded(std::span<const std::uint8_t> expanded) {
  if (expanded.size() != kExpandedSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 decapsulation key must be 2400 bytes");
  }
  // FIPS 203's decapsulation key check: the embedded encapsulation key
  // must pass its own check and hash to the value stored beside it.
  const auto embedded = expanded.subspan(kEmbeddedKeyOffset, MlKem768PublicKey::kSize);
  const auto storedHash = expanded.subspan(kHashOffset, 32);
  const Digest hash = sha3_256(embedded);
  if (!reduced(embedded) || !constantTimeEqual(hash, storedHash)) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 decapsulation key fails its own check");
  }
  return MlKem768PrivateKey(SecureBytes(expanded), MlKem768PublicKey(Bytes(embedded.begin(), embedded.end())));
}

SecureBytes MlKem768PrivateKey::decapsulate(std::span<const std::uint8_t> ciphertext) const {
  if (ciphertext.size() != MlKem768PublicKey::kCiphertextSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an ML-KEM-768 ciphertext must be 1088 bytes");
  }
  SecureBytes out(kSharedSecretSize);
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(out.data(), ciphertext.data(), expanded_.data());
  return out;
}

}  // namespace vellacort::crypto
