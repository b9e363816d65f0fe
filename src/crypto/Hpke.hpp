#pragma once
// Hpke is RFC 9180 base mode, single shot, with the one suite the system
// speaks: KEM X-Wing (0x647A), KDF HKDF-SHA256 (0x0001), AEAD AES-256-GCM
// (0x0002). `info` and `aad` are the caller's. Callable from any thread.
#include <span>

#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"

namespace vellacort::crypto::Hpke {

struct Sealed {
  Bytes enc;         // the KEM ciphertext, 1120 bytes
  Bytes ciphertext;  // the AEAD ciphertext with its 16-byte tag
};

// seal encrypts `plaintext` to `recipient`, or throws CryptoError.
Sealed seal(const XWingPublicKey& recipient, std::span<const std::uint8_t> info,
            std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// sealDerand uses the 64-byte encapsulation seed given, for known answers.
Sealed sealDerand(const XWingPublicKey& recipient, std::span<const std::uint8_t> info,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                  std::span<const std::uint8_t> eseed);
// open decrypts, or throws CryptoError when anything is malformed or fails
// to authenticate; nothing of a failed open is returned.
SecureBytes open(const XWingPrivateKey& recipient, std::span<const std::uint8_t> enc,
                 std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> ciphertext);

}  // namespace vellacort::crypto::Hpke
