#pragma once
// SecretText keeps a secret text (a credential's value, a device secret)
// out of JSON values and std::strings, which grow by copying and are freed
// without being wiped, on both sides of the phone road. `object` writes a
// JSON object one of whose members is the secret straight into a
// SecureBytes; `take` reads a JSON object and decodes one text member
// straight into a SecureBytes of its exact size, reading every other member
// as JSON; `wipe` clears a secret left in a JSON value that came from
// elsewhere. The phone kit writes its sealed calls and credential offers
// this way; the service writes its pairing answers and reads its sealed
// calls this way.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crypto/SecureBytes.hpp"
#include "kit/JsonReader.hpp"

namespace vellacort::kit::SecretText {

// object gives the text of `members` (a JSON object without `key`) with
// the member `key` added, whose value is the text `secret`. The other
// members are written by the kit's JSON writer; the secret member follows
// them, escaped as JSON requires. It throws kit::JsonWriterError when
// `members` cannot be written and std::invalid_argument when `members` is
// not an object.
crypto::SecureBytes object(const nlohmann::json& members, std::string_view key, std::span<const std::uint8_t> secret);

// Taken is a JSON text read with one text member taken out of it.
struct Taken {
  nlohmann::json rest;                        // the value read, without the member
  std::optional<crypto::SecureBytes> secret;  // that member's text; nothing when absent or not a text
};

// take reads `text` as JsonReader::read does with `options`, and throws
// JsonReadError where it would. When the top level is an object, its member
// `key` is left out of `rest` and, when it is a text, decoded into `secret`,
// of exactly the length of the decoded text; of one key given twice the
// last counts, as in the reader. Only the top level is searched.
Taken take(std::span<const std::uint8_t> text, std::string_view key, const JsonReader::Options& options = {});

// wipe zeroes the text held under `key` of `object`, if there is one, so
// a secret read out of a parsed answer does not stay behind in the heap.
void wipe(nlohmann::json& object, std::string_view key);

}  // namespace vellacort::kit::SecretText
