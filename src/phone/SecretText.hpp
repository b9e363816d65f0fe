#pragma once
// SecretText writes a JSON object one of whose members is a secret text
// (a credential's value, a device secret) straight into a SecureBytes, so
// that the secret never sits in a JSON value or a std::string that is freed
// without being wiped. The other members are written by the kit's JSON
// writer; the secret member follows them, escaped as JSON requires.
// Pure; callable from any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"

namespace vellacort::phone::SecretText {

// object gives the text of `members` (a JSON object without `key`) with
// the member `key` added, whose value is the text `secret`. It throws
// kit::JsonWriterError when `members` cannot be written and
// std::invalid_argument when `members` is not an object.
crypto::SecureBytes object(const nlohmann::json& members, std::string_view key, std::span<const std::uint8_t> secret);

}  // namespace vellacort::phone::SecretText

namespace vellacort::phone::SecretText {

// wipe zeroes the text held under `key` of `object`, if there is one, so
// a secret read out of a parsed answer does not stay behind in the heap.
void wipe(nlohmann::json& object, std::string_view key);

}  // namespace vellacort::phone::SecretText
