/*
 * Keeps a secret in one heap block with a single owner. Moves hand over the pointer and leave the
 * source empty, and the destructor and move assignment both release through wipe. A null data_
 * goes with size_ 0.
 */
#include "crypto/SecureBytes.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

namespace vellacort::crypto {

SecureBytes::SecureBytes(std::size_t size) : size_(size) {
  if (size_ > 0) {
    data_ = new std::uint8_t[size_]();
  }
}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) : SecureBytes(bytes.size()) {
  if (size_ > 0) {
    std::memcpy(data_, bytes.data(), size_);
  }
}

SecureBytes SecureBytes::fromText(std::string_view text) { return SecureBytes(bytesOf(text)); }

SecureBytes::~SecureBytes() { wipe(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  // Without this check a self-move would wipe the secret it is meant to keep.
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecureBytes::wipe() {
  if (data_ != nullptr) {
    // A plain memset before delete[] could be optimised away as a dead store.
    OPENSSL_cleanse(data_, size_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Empty views may hold null pointers, so they are settled before CRYPTO_memcmp.
  if (a.empty()) {
    return true;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) { return constantTimeEqual(bytesOf(a), bytesOf(b)); }

}  // namespace vellacort::crypto
