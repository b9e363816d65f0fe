#pragma once
// Ed25519 checks the release signatures the app's updater requires of a
// package before the desktop's installer sees it: a detached Ed25519
// signature (RFC 8032, pure, no context) made with the maker's release key.
// Only verification lives here; the signing key never leaves the maker.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellacort::crypto::Ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// verify tells whether `signature` is a valid Ed25519 signature of `message`
// under the raw 32-byte `publicKey`. A key or signature of the wrong size,
// or a key that is not a curve point, is simply false.
bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace vellacort::crypto::Ed25519
