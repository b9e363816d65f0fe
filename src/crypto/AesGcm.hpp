#pragma once
// AesGcm is AES-256-GCM with 12-byte nonces and 16-byte tags: HPKE's AEAD.
// A sealed message is the ciphertext followed by its tag. Nothing of a
// message that fails to authenticate is returned.
// Pure; callable from any thread.
#include <cstdint>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto::AesGcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// The sentence of every message that does not open, whatever the reason.
inline constexpr const char* kNotAuthentic = "the AES-GCM message failed to authenticate";

// seal encrypts `plaintext` and appends the tag, or throws CryptoError on a
// wrong key or nonce length.
Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> plaintext);
// open checks the tag and decrypts, or throws CryptoError: `unopened` with
// kNotAuthentic for a message shorter than its tag or one that fails to
// authenticate.
SecureBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed);

}  // namespace vellacort::crypto::AesGcm
