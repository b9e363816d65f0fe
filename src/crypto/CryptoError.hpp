#pragma once
// CryptoError is the crypto layer's one error: a key, signature, ciphertext
// or envelope that is malformed, of the wrong length, or fails to open, or
// a primitive that failed at its own work. Its kind tells the cases apart;
// its sentence, the one shown, never holds secret bytes.
#include <stdexcept>
#include <string>

namespace vellacort::crypto {

class CryptoError : public std::runtime_error {
 public:
  enum class Kind {
    malformed,  // an input of the wrong length, out of range, or not what it claims to be
    unopened,   // a message or sealed box that does not authenticate under the key given
    failed,     // the random source, OpenSSL or a scheme could not do its work
  };

  CryptoError(Kind kind, const std::string& sentence) : std::runtime_error(sentence), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace vellacort::crypto
