#pragma once
// P256 is ECDSA over P-256 with SHA-256: the computer's and the phone's signing
// keys. Private keys travel as the 32-byte big-endian scalar, public keys
// as SPKI DER (91 bytes; the 65-byte uncompressed point is accepted on
// import only), signatures as strict DER with a low S.
// Keys are immutable once made; callable from any thread.
#include <memory>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

class P256PublicKey {
 public:
  // fromDer reads SPKI DER, or throws CryptoError.
  static P256PublicKey fromDer(std::span<const std::uint8_t> der);
  // fromX963 reads the 65-byte uncompressed point 04‖x‖y, or throws CryptoError.
  static P256PublicKey fromX963(std::span<const std::uint8_t> point);

  Bytes der() const;   // 91-byte SPKI DER
  Bytes x963() const;  // 65-byte uncompressed point
  // verify checks a strict-DER ECDSA-SHA256 signature over `message`; any
  // malformed signature is simply false.
  bool verify(std::span<const std::uint8_t> signatureDer, std::span<const std::uint8_t> message) const;

  struct State;
  explicit P256PublicKey(std::shared_ptr<const State> state);

 private:
  std::shared_ptr<const State> state_;
};

class P256PrivateKey {
 public:
  // generate makes a fresh key. With `compactRepresentable` the public
  // point's y is the smaller of y and p−y (d is replaced by n−d when not).
  static P256PrivateKey generate(bool compactRepresentable = false);
  // fromRaw reads the 32-byte scalar (1 ≤ d < n), or throws CryptoError.
  static P256PrivateKey fromRaw(std::span<const std::uint8_t> scalar);

  SecureBytes raw() const;  // the 32-byte scalar
  P256PublicKey publicKey() const;
  // sign gives a DER ECDSA-SHA256 signature of `message`, low S.
  Bytes sign(std::span<const std::uint8_t> message) const;

  struct State;
  explicit P256PrivateKey(std::shared_ptr<const State> state);

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace vellacort::crypto
