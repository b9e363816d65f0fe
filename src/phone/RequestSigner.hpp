#pragma once
// RequestSigner is the phone's two signing keys behind one interface: a
// P-256 key and an ML-DSA-65 key, both signing the same approval binding.
// The computer learns both public keys when the phone pairs and checks both
// signatures on every approval. The kit never signs by itself: the app
// signs the binding and hands both signatures to a road.
// Implementations must be callable from any thread.
#include <cstdint>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone {

class RequestSigner {
 public:
  virtual ~RequestSigner() = default;

  // publicKeyDER is the P-256 public key as SPKI DER.
  virtual crypto::Bytes publicKeyDER() const = 0;
  // pqPublicKey is the raw ML-DSA-65 public key.
  virtual crypto::Bytes pqPublicKey() const = 0;
  // signature gives a DER ECDSA P-256 (SHA-256) signature over `message`,
  // or throws (SignerError where the signer has its own reasons).
  virtual crypto::Bytes signature(std::span<const std::uint8_t> message) const = 0;
  // pqSignature gives a raw ML-DSA-65 signature over `message` with the
  // empty context, or throws.
  virtual crypto::Bytes pqSignature(std::span<const std::uint8_t> message) const = 0;
};

}  // namespace vellacort::phone
