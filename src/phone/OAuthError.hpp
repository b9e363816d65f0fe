#pragma once
// OAuthError is why an OAuth sign-in or refresh gave no tokens: the person
// or the provider said no, an answer or a redirect was unusable, the
// provider answered with an error, or the stored grant no longer works and
// the person must sign in again. Each case carries a text that never holds
// a token, a code or a secret; description (and what()) is the text, or
// for needsReconnect "your " + text + " connection needs reconnecting".
// Failures turns it into the sentence a person reads.
#include <stdexcept>
#include <string>
#include <utility>

namespace vellacort::phone {

class OAuthError : public std::runtime_error {
 public:
  enum class Case { denied, malformed, provider, needsReconnect };

  static OAuthError denied(const std::string& text) { return {Case::denied, text, text}; }
  static OAuthError malformed(const std::string& text) { return {Case::malformed, text, text}; }
  static OAuthError provider(const std::string& text) { return {Case::provider, text, text}; }
  static OAuthError needsReconnect(const std::string& text) {
    return {Case::needsReconnect, text, "your " + text + " connection needs reconnecting"};
  }

  Case which() const { return case_; }
  // text is the text the case carries.
  const std::string& text() const { return text_; }
  std::string description() const { return what(); }

  bool operator==(const OAuthError& other) const { return case_ == other.case_ && text_ == other.text_; }

 private:
  OAuthError(Case c, std::string text, const std::string& description)
      : std::runtime_error(description), case_(c), text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace vellacort::phone
