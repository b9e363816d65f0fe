/*
 * Keeps the buffer, the live flag and the count in step, so that a scrubbed or moved-from value
 * reads as nothing while an empty one still reads as zero bytes.
 */
#include "crypto/Held.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vellacort::crypto {

// An empty value still gets one byte of storage, so count_, not the buffer's size, is the value's
// length.
Held::Held(std::span<const std::uint8_t> value)
    : storage_(std::max<std::size_t>(value.size(), 1)), count_(value.size()) {
  if (!value.empty()) {
    std::memcpy(storage_.data(), value.data(), value.size());
  }
}

Held::Held(Held&& other) noexcept
    : storage_(std::move(other.storage_)),
      live_(std::exchange(other.live_, false)),
      count_(std::exchange(other.count_, 0)) {}

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);  // wipes what this one held
    live_ = std::exchange(other.live_, false);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

std::optional<SecureBytes> Held::data() const {
  if (!live_) {
    return std::nullopt;
  }
  // Cutting to count_ drops the spare byte of an empty value.
  return SecureBytes(storage_.view().first(count_));
}

void Held::scrub() {
  if (!live_) {
    return;
  }
  // wipe zeroes every allocated byte, not only the value's, before freeing.
  storage_.wipe();
  live_ = false;
  count_ = 0;
  storage_ = SecureBytes(1);
}

}  // namespace vellacort::crypto
