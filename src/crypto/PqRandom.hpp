#pragma once
// PqRandom feeds PQClean's randombytes(): the secure source by default, or,
// inside a DeterministicScope on the current thread only, bytes taken from
// a given buffer. That is how a key is made from its seed with PQClean's
// keygen, which draws its seed through randombytes().
#include <cstdint>
#include <span>

namespace vellacort::crypto {

class DeterministicScope {
 public:
  // DeterministicScope serves `bytes` to randombytes() on this thread
  // until destroyed; asking for more than is left aborts, since a short
  // seed would silently make a different key.
  explicit DeterministicScope(std::span<const std::uint8_t> bytes);
  ~DeterministicScope();
  DeterministicScope(const DeterministicScope&) = delete;
  DeterministicScope& operator=(const DeterministicScope&) = delete;

 private:
  std::span<const std::uint8_t> previous_;
  bool hadPrevious_;
};

}  // namespace vellacort::crypto
