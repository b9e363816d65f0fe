#pragma once
// SecretText keeps a secret text (a credential's value, a device secret)
// out of JSON values and std::strings, which grow by copying and are freed
// without being wiped, on both sides of the phone road. `object` writes a
// JSON object one of whose members is the secret straight into a
// SecureBytes; `take` and `takeAll` read a JSON object and decode one or
// several text members straight into SecureBytes of their exact sizes,
// reading every other member as JSON; `wipe` clears a secret left in a JSON value that came from
// elsewhere. The phone kit writes its sealed calls and credential offers
// this way; the service writes its pairing answers and reads its sealed
// calls this way, and the phone kit reads its OAuth answers and stored
// tokens this way.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// Secrets is a JSON text read with several text members taken out of it.
struct Secrets {
  nlohmann::json rest;                                      // the value read, without those members
  std::vector<std::optional<crypto::SecureBytes>> secrets;  // one per key, in the keys' order; nothing
                                                            // when absent or not a text
  std::vector<nlohmann::json> others;                       // one per key: the member's value when it is
                                                            // not a text; null when absent or a text
};

// takeAll reads `text` as JsonReader::read does with `options`, and throws
// JsonReadError where it would. When the top level is an object, each of
// its members named in `keys` is left out of `rest` and, when it is a text,
// decoded into its place in `secrets`, of exactly the length of the decoded
// text; of one key given twice the last counts, as in the reader. Only the
// top level is searched. No JSON value or growing string ever holds those
// texts, so none is left in freed memory.
Secrets takeAll(std::span<const std::uint8_t> text, std::span<const std::string_view> keys,
                const JsonReader::Options& options = {});

// Taken is a JSON text read with one text member taken out of it.
struct Taken {
  nlohmann::json rest;                        // the value read, without the member
  std::optional<crypto::SecureBytes> secret;  // that member's text; nothing when absent or not a text
};

// take is takeAll of the one key `key`.
Taken take(std::span<const std::uint8_t> text, std::string_view key, const JsonReader::Options& options = {});

// wipe zeroes the text held under `key` of `object`, if there is one, so
// a secret read out of a parsed answer does not stay behind in the heap.
void wipe(nlohmann::json& object, std::string_view key);

}  // namespace vellacort::kit::SecretText
