#pragma once
// SoftwareSigner keeps both approval keys in ordinary memory: the one real
// signer on this platform, which has no hardware key store and no
// biometric check. Its keys can be turned into two stored forms and read
// back: `blob` is the P-256 private scalar (32 bytes) and `pqBlob` is the
// tag byte 2 followed by the 32-byte ML-DSA-65 seed. Both are secrets.
// Immutable once made; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/MlDsa65.hpp"
#include "crypto/P256.hpp"
#include "phone/RequestSigner.hpp"

namespace vellacort::phone {

class SoftwareSigner : public RequestSigner {
 public:
  // The first byte of a pqBlob: an enclave key follows (not readable here)
  // or a seed follows.
  static constexpr std::uint8_t kTagEnclave = 1;
  static constexpr std::uint8_t kTagSeed = 2;

  // SoftwareSigner makes fresh keys; the P-256 key is compact-representable.
  SoftwareSigner();
  // SoftwareSigner rebuilds the P-256 key from `blob` and the ML-DSA-65 key
  // from a `pqBlob` tagged with a seed; without one (none, empty, another
  // tag) it makes a new ML-DSA-65 key. It throws crypto::CryptoError when
  // `blob` or the seed is not a key.
  SoftwareSigner(std::span<const std::uint8_t> blob, std::optional<std::span<const std::uint8_t>> pqBlob);

  crypto::SecureBytes blob() const;
  crypto::SecureBytes pqBlob() const;

  crypto::Bytes publicKeyDER() const override;
  crypto::Bytes pqPublicKey() const override;
  crypto::Bytes signature(std::span<const std::uint8_t> message) const override;
  crypto::Bytes pqSignature(std::span<const std::uint8_t> message) const override;

 private:
  crypto::P256PrivateKey key_;
  crypto::MlDsa65PrivateKey pq_;
};

}  // namespace vellacort::phone
