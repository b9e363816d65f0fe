#pragma once
// TestSigner wraps a SoftwareSigner and can be told how the next signing
// goes: it signs, the person cancels the check, or the check fails. The
// failures are raised as a hardware signer raises them, a SignerError::sign
// carrying the platform's text, so the failure sentences are exercised.
#include <atomic>

#include "phone/SignerError.hpp"
#include "phone/SoftwareSigner.hpp"

namespace vellacort::phone::test {

class TestSigner : public RequestSigner {
 public:
  enum class Outcome { sign, cancel, fail };

  // kCancelText and kFailText are what the refusals carry.
  static constexpr const char* kCancelText = "the person cancelled the check (userCancel)";
  static constexpr const char* kFailText = "the check did not match the enrolled person";

  void willDo(Outcome outcome) { outcome_.store(outcome); }

  crypto::Bytes publicKeyDER() const override { return inner_.publicKeyDER(); }
  crypto::Bytes pqPublicKey() const override { return inner_.pqPublicKey(); }
  crypto::Bytes signature(std::span<const std::uint8_t> message) const override {
    check();
    return inner_.signature(message);
  }
  crypto::Bytes pqSignature(std::span<const std::uint8_t> message) const override {
    check();
    return inner_.pqSignature(message);
  }

  const SoftwareSigner& inner() const { return inner_; }

 private:
  void check() const {
    switch (outcome_.load()) {
      case Outcome::sign:
        return;
      case Outcome::cancel:
        throw SignerError::sign(kCancelText);
      case Outcome::fail:
        throw SignerError::sign(kFailText);
    }
  }

  SoftwareSigner inner_;
  std::atomic<Outcome> outcome_{Outcome::sign};
};

}  // namespace vellacort::phone::test
