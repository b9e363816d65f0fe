#pragma once
// SignerError is a signer's failure: the key could not be protected, made,
// opened or used, or the phone has no hardware to keep it in. Each case
// carries the platform's own text where there is one; description (and
// what()) is the lower-case sentence below, and Failures turns it into what
// a person reads, telling a person's cancelled check apart from a failure.
#include <stdexcept>
#include <string>
#include <utility>

namespace vellacort::phone {

class SignerError : public std::runtime_error {
 public:
  enum class Case {
    accessControl,  // "access control: " and the text
    create,         // "could not create the key: " and the text
    restore,        // "could not open the key: " and the text
    sign,           // "could not sign: " and the text
    noEnclave,      // no hardware key store on this phone
  };

  static SignerError accessControl(const std::string& text) {
    return {Case::accessControl, text, "access control: " + text};
  }
  static SignerError create(const std::string& text) {
    return {Case::create, text, "could not create the key: " + text};
  }
  static SignerError restore(const std::string& text) {
    return {Case::restore, text, "could not open the key: " + text};
  }
  static SignerError sign(const std::string& text) { return {Case::sign, text, "could not sign: " + text}; }
  static SignerError noEnclave() {
    return {Case::noEnclave, "", "this device has no Secure Enclave \u2014 approvals cannot be signed here"};
  }

  Case which() const { return case_; }
  // text is the text the case carries; empty for noEnclave.
  const std::string& text() const { return text_; }
  std::string description() const { return what(); }

 private:
  SignerError(Case c, std::string text, const std::string& description)
      : std::runtime_error(description), case_(c), text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace vellacort::phone
