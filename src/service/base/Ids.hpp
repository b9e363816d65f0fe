#pragma once
// Ids holds the rules for the identifiers that travel between agents, the
// computer and the phone (device ids, request ids, secret names, client names)
// and for operation names. Whoever takes such a value from outside checks it
// here before storing it, keying a map with it or putting it into a signed
// text. Texts whose content must not leak through timing (pairing tokens
// and codes, device secrets, request digests) are compared with
// crypto::constantTimeEqual.
// Pure and usable at compile time, so a name the code spells out is checked
// when it is built; callable from any thread.
#include <cstddef>
#include <string_view>

namespace vellacort::service {

namespace Ids {
// kMaxLength is the longest id in characters; ids are ASCII only, so this
// is also their longest length in bytes.
constexpr std::size_t kMaxLength = 64;

// isID is true for 1 to 64 characters, each a lower-case ASCII letter or an
// ASCII digit, or "." "_" "-" anywhere but first; false for anything else,
// the empty text and every text holding a character outside ASCII.
constexpr bool isID(std::string_view text) {
  // Only ASCII passes, and every ASCII character is one user-perceived
  // character, so the byte count is the character count of any text that
  // can pass; a longer or non-ASCII text is refused either way.
  if (text.empty() || text.size() > kMaxLength) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      continue;
    }
    if (i > 0 && (c == '.' || c == '_' || c == '-')) {
      continue;
    }
    return false;
  }
  return true;
}

// kMaxClient is the most characters an agent's client name may have.
constexpr std::size_t kMaxClient = 32;

// isClient is true for a client name: an id of at most kMaxClient
// characters.
constexpr bool isClient(std::string_view text) { return text.size() <= kMaxClient && isID(text); }

// isOperation is true for an id whose first character is a lower-case
// ASCII letter, such as "mail.send".
constexpr bool isOperation(std::string_view text) {
  return !text.empty() && text.front() >= 'a' && text.front() <= 'z' && isID(text);
}
}  // namespace Ids

}  // namespace vellacort::service
