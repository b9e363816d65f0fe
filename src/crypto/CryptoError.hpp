#pragma once
// CryptoError is the crypto layer's one error: a key, signature, ciphertext
// or envelope that is malformed, of the wrong length, or fails to open. Its
// sentence never holds secret bytes.
#include <stdexcept>
#include <string>

namespace vellacort::crypto {

class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vellacort::crypto
