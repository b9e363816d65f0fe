#pragma once
// Sha holds the hash functions the protocols name: SHA-256 for digests,
// fingerprints and HKDF, and SHA3-256 and SHAKE-256 for X-Wing.
// Pure; callable from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "crypto/Hex.hpp"  // toHex, which digests are usually shown with
#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Sha256 hashes in one go (`hash`) or incrementally (`update` then `finish`).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  static Digest hash(std::span<const std::uint8_t> bytes);
  // hex gives the SHA-256 of `bytes` as 64 lower-case hex digits.
  static std::string hex(std::span<const std::uint8_t> bytes);

  void update(std::span<const std::uint8_t> bytes);
  // finish returns the digest; the object is then reset for a new message.
  Digest finish();

 private:
  struct Context;
  void revive();
  std::unique_ptr<Context> ctx_;
};

// sha3_256 gives the SHA3-256 of `bytes`.
Digest sha3_256(std::span<const std::uint8_t> bytes);
// shake256 gives `length` bytes of SHAKE-256 output, squeezed all at once
// (OpenSSL 3.0 cannot squeeze twice from one context).
SecureBytes shake256(std::span<const std::uint8_t> bytes, std::size_t length);

}  // namespace vellacort::crypto
