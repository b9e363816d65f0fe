#pragma once
// Hpke is RFC 9180 base mode, single shot, with the one suite the system
// speaks: KEM X-Wing (0x647A), KDF HKDF-SHA256 (0x0001), AEAD AES-256-GCM
// (0x0002). `info` and `aad` are the caller's. Callable from any thread.
//
// open throws CryptoError for two kinds of fault, told apart by kind:
// `unopened`, with kNotOpened, when the ciphertext fails to authenticate (a
// wrong key, a changed aad, info or ciphertext), another kind when the
// recipient could not be set up (a malformed encapsulated key, a failed
// exchange).
#include <cstdint>
#include <span>

#include "crypto/SecureBytes.hpp"
#include "crypto/XWing.hpp"

namespace vellacort::crypto::Hpke {

inline constexpr std::uint16_t kKemXWing = 0x647A;
inline constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;
inline constexpr std::uint16_t kAeadAes256Gcm = 0x0002;
// The sentence of an open whose ciphertext does not authenticate.
inline constexpr const char* kNotOpened = "the sealed message did not open";

struct Sealed {
  Bytes enc;         // the KEM ciphertext, 1120 bytes
  Bytes ciphertext;  // the AEAD ciphertext with its 16-byte tag
};

// seal encrypts `plaintext` to `recipient`, or throws CryptoError.
Sealed seal(const XWingPublicKey& recipient, std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext);
// sealDerand uses the 64-byte encapsulation seed given, for known answers.
Sealed sealDerand(const XWingPublicKey& recipient, std::span<const std::uint8_t> info,
                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                  std::span<const std::uint8_t> eseed);
// open decrypts, or throws CryptoError when anything is malformed or fails
// to authenticate; nothing of a failed open is returned.
SecureBytes open(const XWingPrivateKey& recipient, std::span<const std::uint8_t> enc,
                 std::span<const std::uint8_t> info, std::span<const std::uint8_t> aad,
                 std::span<const std::uint8_t> ciphertext);

// KeySchedule is what base mode derives from the KEM's shared secret.
struct KeySchedule {
  SecureBytes key;             // 32 bytes
  SecureBytes baseNonce;       // 12 bytes
  SecureBytes exporterSecret;  // 32 bytes
};
// keySchedule runs base mode's key schedule for X-Wing and HKDF-SHA256 with
// the AEAD `aeadId` in the suite id (known answers from other suites need
// it); only AEADs with 32-byte keys and 12-byte nonces are taken, others
// throw CryptoError.
KeySchedule keySchedule(std::span<const std::uint8_t> sharedSecret, std::span<const std::uint8_t> info,
                        std::uint16_t aeadId = kAeadAes256Gcm);

}  // namespace vellacort::crypto::Hpke
