/*
 * Draws random bytes from OpenSSL. The helpers on RandomSource allocate a buffer and pass it to
 * the virtual fill, so a source supplies fill alone; the free functions in Random run the same
 * helpers on the one shared SystemRandom.
 */
#include "crypto/Random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "crypto/CryptoError.hpp"
#include "crypto/Sha.hpp"

namespace vellacort::crypto {

namespace {

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // RAND_bytes takes an int length; fill large buffers in pieces.
    std::size_t done = 0;
    while (done < out.size()) {
      std::size_t step = std::min<std::size_t>(out.size() - done, INT_MAX);
      if (RAND_bytes(out.data() + done, static_cast<int>(step)) != 1) {
        throw CryptoError(CryptoError::Kind::failed, "the secure random source failed");
      }
      done += step;
    }
  }
};

}  // namespace

Bytes RandomSource::bytes(std::size_t count) {
  Bytes out(count);
  fill(out);
  return out;
}

SecureBytes RandomSource::secureBytes(std::size_t count) {
  SecureBytes out(count);
  // Filled in place, so no plain Bytes copy of the secret is made on the way.
  fill(out.mutableView());
  return out;
}

std::string RandomSource::hex(std::size_t count) { return toHex(bytes(count)); }

namespace Random {

RandomSource& system() {
  // Built on first use, which C++ makes thread-safe; it has no state to share.
  static SystemRandom source;
  return source;
}

Bytes bytes(std::size_t count) { return system().bytes(count); }
SecureBytes secureBytes(std::size_t count) { return system().secureBytes(count); }
std::string hex(std::size_t count) { return system().hex(count); }

}  // namespace Random

}  // namespace vellacort::crypto
