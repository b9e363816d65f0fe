#pragma once
// Random is the system's secure random source (OpenSSL's RAND_bytes), for
// keys, nonces and the identifiers the service mints. Components that must
// be testable take a RandomSource; the real one is Random::system().
// Callable from any thread.
#include <cstddef>
#include <string>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // fill writes `out.size()` random bytes, or throws CryptoError.
  virtual void fill(std::span<std::uint8_t> out) = 0;

  Bytes bytes(std::size_t count);
  SecureBytes secureBytes(std::size_t count);
  // hex gives `count` random bytes as 2*count lower-case hex digits.
  std::string hex(std::size_t count);
};

namespace Random {
// system is the process-wide secure source.
RandomSource& system();
// Shorthands over system().
Bytes bytes(std::size_t count);
SecureBytes secureBytes(std::size_t count);
std::string hex(std::size_t count);
}  // namespace Random

}  // namespace vellacort::crypto
