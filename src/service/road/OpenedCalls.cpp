#include "service/road/OpenedCalls.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vellacort::service {

namespace {

// hashWithLength adds the length of `text` (8 bytes, big-endian), then the text.
void hashWithLength(crypto::Sha256& hash, std::string_view text) {
  std::array<std::uint8_t, 8> length{};
  std::uint64_t size = text.size();
  for (auto at = length.rbegin(); at != length.rend(); ++at) {
    *at = static_cast<std::uint8_t>(size & 0xff);
    size >>= 8;
  }
  hash.update(length);
  hash.update(crypto::bytesOf(text));
}

}  // namespace

OpenedCalls::OpenedCalls(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

crypto::Digest OpenedCalls::boxOf(const kit::CloudEnvelope& envelope) {
  crypto::Sha256 hash;
  hashWithLength(hash, envelope.kind);
  hashWithLength(hash, envelope.id);
  hashWithLength(hash, envelope.enc);
  hashWithLength(hash, envelope.box);
  return hash.finish();
}

OpenedCalls::Seen OpenedCalls::first(const crypto::Digest& box) {
  std::lock_guard lock(mutex_);
  if (knownLocked(box)) {
    return Seen::repeated;
  }
  if (sorted_.size() + recent_.size() >= capacity_) {
    return Seen::full;
  }
  recent_.insert(box);
  if (recent_.size() >= kRecent) {
    // Grown by doubling up to the capacity, never past it.
    const std::size_t needed = sorted_.size() + recent_.size();
    if (sorted_.capacity() < needed) {
      sorted_.reserve(std::min(capacity_, std::max(needed, sorted_.size() * 2)));
    }
    const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
    recent_.clear();
  }
  return Seen::first;
}

bool OpenedCalls::opened(const crypto::Digest& box) const {
  std::lock_guard lock(mutex_);
  return knownLocked(box);
}

std::size_t OpenedCalls::size() const {
  std::lock_guard lock(mutex_);
  return sorted_.size() + recent_.size();
}

bool OpenedCalls::knownLocked(const crypto::Digest& box) const {
  return recent_.count(box) != 0 || std::binary_search(sorted_.begin(), sorted_.end(), box);
}

}  // namespace vellacort::service
