#pragma once
// Ids holds the rules for the identifiers that travel between agents, the
// Mac and the phone (device ids, request ids, secret names, client names)
// and for operation names. Whoever takes such a value from outside checks it
// here before storing it, keying a map with it or putting it into a signed
// text. Texts whose content must not leak through timing (pairing tokens
// and codes, device secrets, request digests) are compared with
// crypto::constantTimeEqual.
// Pure; callable from any thread.
#include <string_view>

namespace vellacort::service {

namespace Ids {
// kMaxLength is the longest id in characters; ids are ASCII only, so this
// is also their longest length in bytes.
constexpr std::size_t kMaxLength = 64;

// isID is true for 1 to 64 characters, each a lower-case ASCII letter or an
// ASCII digit, or "." "_" "-" anywhere but first; false for anything else,
// the empty text and every text holding a character outside ASCII.
bool isID(std::string_view text);

// isOperation is true for an id whose first character is a lower-case
// ASCII letter, such as "mail.send".
bool isOperation(std::string_view text);
}  // namespace Ids

}  // namespace vellacort::service
