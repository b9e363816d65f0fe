#pragma once
// SecureBytes owns secret bytes (keys, shared secrets, opened credentials):
// a fixed-size buffer wiped with OPENSSL_cleanse when it is released or
// moved from. It never grows, so no unwiped copy of its storage is left
// behind, and it has no conversion to std::string and no operator<<.
// Bytes is the plain buffer for everything that is not secret.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vellacort::crypto {

using Bytes = std::vector<std::uint8_t>;

class SecureBytes {
 public:
  SecureBytes() = default;
  // SecureBytes(n) holds n zero bytes.
  explicit SecureBytes(std::size_t size);
  // SecureBytes(bytes) copies `bytes`; the caller wipes its own copy.
  explicit SecureBytes(std::span<const std::uint8_t> bytes);
  ~SecureBytes();
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;

  // copy makes an explicit second owner of the same secret.
  SecureBytes copy() const { return SecureBytes(view()); }
  // fromText copies the bytes of `text`; the caller wipes its own copy.
  static SecureBytes fromText(std::string_view text);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> view() const { return {data_, size_}; }
  std::span<std::uint8_t> mutableView() { return {data_, size_}; }
  // wipe zeroes and releases the bytes now; the object is then empty.
  void wipe();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// constantTimeEqual compares digests, tokens, codes and secrets: the public
// lengths first, then every byte, in time independent of where they differ.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constantTimeEqual(std::string_view a, std::string_view b);

// textView views held bytes as text without copying, so a secret that is
// text (a token, a device secret) can be compared or searched in place.
inline std::string_view textView(const SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// bytesOf views the bytes of a text without copying.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vellacort::crypto
