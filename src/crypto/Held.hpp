#pragma once
// Held keeps one secret value that a service must hold between two calls:
// a delivered credential until the broker spends it, a standing approval's
// value until its allowance ends. It is SecureBytes plus a flag that says
// whether the value was scrubbed, so a holder can tell "scrubbed" from
// "empty".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/SecureBytes.hpp"

namespace vellacort::crypto {

// Held is one secret value in a buffer of its own: at least one byte is
// allocated, also for an empty value. scrub() zeroes the whole buffer with
// OPENSSL_cleanse, frees it and leaves a one-byte placeholder; destruction
// does the same, so no path leaves the bytes behind. Move-only, with no
// conversion to text; reached by one thread at a time (its owner's lock).
class Held {
 public:
  // Held copies `value`; the caller wipes its own copy.
  explicit Held(std::span<const std::uint8_t> value);
  // A moved-from Held is left scrubbed.
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // data is a fresh copy of the value while it is live, nothing after a
  // scrub.
  std::optional<SecureBytes> data() const;
  std::size_t count() const { return count_; }
  bool isScrubbed() const { return !live_; }
  // scrub destroys the value; calling it again does nothing.
  void scrub();

 private:
  SecureBytes storage_;  // max(count, 1) bytes; wiped when released
  bool live_ = true;
  std::size_t count_ = 0;
};

}  // namespace vellacort::crypto
