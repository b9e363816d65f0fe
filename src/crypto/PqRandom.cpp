#include "crypto/PqRandom.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vellacort::crypto {

namespace {

thread_local std::span<const std::uint8_t> tlsBytes;
thread_local bool tlsActive = false;

}  // namespace

DeterministicScope::DeterministicScope(std::span<const std::uint8_t> bytes)
    : previous_(tlsBytes), hadPrevious_(tlsActive) {
  tlsBytes = bytes;
  tlsActive = true;
}

DeterministicScope::~DeterministicScope() {
  tlsBytes = previous_;
  tlsActive = hadPrevious_;
}

}  // namespace vellacort::crypto

// PQClean's entropy hook (its randombytes.h renames randombytes to this). It cannot report failure to every caller, so
// a failing system source aborts rather than hand out predictable bytes.
extern "C" int PQCLEAN_randombytes(std::uint8_t* output, std::size_t n) {
  using vellacort::crypto::tlsActive;
  using vellacort::crypto::tlsBytes;
  if (n == 0) {
    return 0;  // nothing to copy; memcpy must not see a null buffer even then
  }
  if (tlsActive) {
    if (n > tlsBytes.size()) {
      std::abort();
    }
    std::memcpy(output, tlsBytes.data(), n);
    tlsBytes = tlsBytes.subspan(n);
    return 0;
  }
  while (n > 0) {
    std::size_t step = n > INT_MAX ? INT_MAX : n;
    if (RAND_bytes(output, static_cast<int>(step)) != 1) {
      std::abort();
    }
    output += step;
    n -= step;
  }
  return 0;
}
