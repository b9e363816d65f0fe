#pragma once
// Hkdf is HKDF with SHA-256 (RFC 5869): the key derivation under HPKE's key
// schedule. Extract and expand are separate because HPKE labels each step.
// Pure; callable from any thread.
#include <cstdint>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto::Hkdf {

inline constexpr std::size_t kHashSize = 32;
// RFC 5869 counts output blocks in one byte.
inline constexpr std::size_t kMaxOutput = 255 * kHashSize;

// extract gives the 32-byte pseudo-random key HMAC-SHA256(salt, ikm); an
// empty salt stands for 32 zero bytes.
SecureBytes extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// expand gives `length` bytes from the pseudo-random key `prk`, or throws
// CryptoError when `length` is over 8160 bytes or `prk` is shorter than 32.
SecureBytes expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info, std::size_t length);
// derive is extract then expand.
SecureBytes derive(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> info, std::size_t length);

}  // namespace vellacort::crypto::Hkdf
