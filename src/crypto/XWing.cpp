/*
 * Combines ML-KEM-768 and X25519 into one key encapsulation. Public keys and ciphertexts are the
 * ML-KEM part followed by 32 X25519 bytes: 1184 + 32 = 1216 and 1088 + 32 = 1120. Encapsulation
 * and decapsulation each get one secret from either scheme and hash both through combine, with the
 * X25519 ciphertext and public key, so the two sides must pass the same values in the same order.
 * A private key is rebuilt wholly from its 32-byte seed.
 */
#include "crypto/XWing.hpp"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "crypto/CryptoError.hpp"
#include "crypto/Random.hpp"
#include "crypto/Sha.hpp"
#include "crypto/X25519.hpp"

namespace vellacort::crypto {

namespace {

// The first 32 bytes seed the ML-KEM encapsulation, the last 32 are the ephemeral X25519 private
// key.
constexpr std::size_t kEseedSize = 64;
constexpr std::size_t kMlKemSeedSize = MlKem768PrivateKey::kSeedSize;
// The combiner's label, the six bytes of "\.//^\".
constexpr std::array<std::uint8_t, 6> kLabel = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

// combine is SHA3-256(ss_M ‖ ss_X ‖ ct_X ‖ pk_X ‖ label).
SecureBytes combine(std::span<const std::uint8_t> ssM, std::span<const std::uint8_t> ssX,
                    std::span<const std::uint8_t> ctX, std::span<const std::uint8_t> pkX) {
  // Sized exactly up front, 32 + 32 + 32 + 32 + 6 = 134 bytes, so the copy loop below ends at the
  // last byte.
  SecureBytes input(ssM.size() + ssX.size() + ctX.size() + pkX.size() + kLabel.size());
  auto at = input.data();
  for (auto part : {ssM, ssX, ctX, pkX, std::span<const std::uint8_t>(kLabel)}) {
    at = std::copy(part.begin(), part.end(), at);
  }
  Digest digest = sha3_256(input.view());
  SecureBytes out(digest);
  // Digest is a plain array that does not wipe itself, and this one holds the shared secret.
  OPENSSL_cleanse(digest.data(), digest.size());
  return out;
}

}  // namespace

XWingPublicKey XWingPublicKey::fromRaw(std::span<const std::uint8_t> raw) {
  if (raw.size() != kSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X-Wing public key must be 1216 bytes");
  }
  // Called for its checks alone; the result is dropped. The X25519 half is not examined here, and
  // a low-order point there makes encapsulate throw.
  MlKem768PublicKey::fromRaw(raw.first(MlKem768PublicKey::kSize));
  return XWingPublicKey(Bytes(raw.begin(), raw.end()));
}

Encapsulation XWingPublicKey::encapsulate() const {
  SecureBytes eseed = Random::secureBytes(kEseedSize);
  return encapsulateDerand(eseed.view());
}

Encapsulation XWingPublicKey::encapsulateDerand(std::span<const std::uint8_t> eseed) const {
  if (eseed.size() != kEseedSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X-Wing encapsulation seed must be 64 bytes");
  }
  const std::span<const std::uint8_t> raw(raw_);
  const auto pkM = raw.first(MlKem768PublicKey::kSize);
  const auto pkX = raw.subspan(MlKem768PublicKey::kSize);
  // One key object for both uses: making it computes ct_X, the public key.
  const X25519::PrivateKey ekX(eseed.subspan(32));
  const Bytes& ctX = ekX.publicKey();
  const SecureBytes ssX = ekX.sharedSecret(pkX);
  Encapsulation mlkem = MlKem768PublicKey::fromRaw(pkM).encapsulateDerand(eseed.first(32));
  Encapsulation out{Bytes(), combine(mlkem.sharedSecret.view(), ssX.view(), ctX, pkX)};
  out.ciphertext = std::move(mlkem.ciphertext);
  out.ciphertext.insert(out.ciphertext.end(), ctX.begin(), ctX.end());
  return out;
}

XWingPrivateKey::XWingPrivateKey(SecureBytes seed, MlKem768PrivateKey mlkem, X25519::PrivateKey x25519,
                                 XWingPublicKey publicKey)
    : seed_(std::move(seed)), mlkem_(std::move(mlkem)), x25519_(std::move(x25519)), publicKey_(std::move(publicKey)) {}

XWingPrivateKey XWingPrivateKey::generate() {
  SecureBytes seed = Random::secureBytes(kSeedSize);
  return fromSeed(seed.view());
}

XWingPrivateKey XWingPrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X-Wing seed must be 32 bytes");
  }
  // One squeeze gives both private keys: the ML-KEM seed first, then 32 bytes for X25519. Changing
  // the order or the lengths would turn existing seeds into different keys.
  SecureBytes expanded = shake256(seed, kMlKemSeedSize + X25519::kKeySize);
  MlKem768PrivateKey mlkem = MlKem768PrivateKey::fromSeed(expanded.view().first(kMlKemSeedSize));
  X25519::PrivateKey x25519(expanded.view().subspan(kMlKemSeedSize));
  const Bytes& pkX = x25519.publicKey();
  Bytes raw = mlkem.publicKey().raw();
  raw.insert(raw.end(), pkX.begin(), pkX.end());
  return XWingPrivateKey(SecureBytes(seed), std::move(mlkem), std::move(x25519), XWingPublicKey(std::move(raw)));
}

SecureBytes XWingPrivateKey::decapsulate(std::span<const std::uint8_t> ciphertext) const {
  if (ciphertext.size() != XWingPublicKey::kCiphertextSize) {
    throw CryptoError(CryptoError::Kind::malformed, "an X-Wing ciphertext must be 1120 bytes");
  }
  const auto ctM = ciphertext.first(MlKem768PublicKey::kCiphertextSize);
  const auto ctX = ciphertext.subspan(MlKem768PublicKey::kCiphertextSize);
  // The recipient's own X25519 key, cut from the stored public key, matches the pkX the sender
  // hashed.
  const auto pkX = std::span<const std::uint8_t>(publicKey_.raw()).subspan(MlKem768PublicKey::kSize);
  const SecureBytes ssM = mlkem_.decapsulate(ctM);
  // Throws for a low-order ctX, so no combined secret comes out.
  const SecureBytes ssX = x25519_.sharedSecret(ctX);
  return combine(ssM.view(), ssX.view(), ctX, pkX);
}

}  // namespace vellacort::crypto
