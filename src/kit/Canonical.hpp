#pragma once
// Canonical fixes every request by one text and its digest: a whitespace-free
// JSON text with members ordered by the UTF-8 bytes of their keys, a closed
// set of value kinds (booleans, whole numbers below 2^53 in magnitude,
// texts, lists of texts and nested objects) and one escaping rule. The
// service encodes and digests what it raises; the phone reads the text back,
// encodes it again and demands the same bytes, so reading a canonical text
// as JSON and encoding the result always gives the text back.
// Pure; callable from any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellacort::kit {

// CanonicalError is the encoder's refusal; what() is its sentence.
class CanonicalError : public std::runtime_error {
 public:
  enum class Case {
    badKey,       // "key not canonical: " and the key
    unsupported,  // "cannot encode " and the kind of value
    outOfRange,   // "integer out of portable range: " and the integer
    notAnObject,  // "top level must be an object"
  };

  static CanonicalError badKey(const std::string& key);
  // unsupported takes "non-integer number", "a list item that is not text",
  // "null", or the name of another kind of value.
  static CanonicalError unsupported(const std::string& kind);
  static CanonicalError outOfRange(std::int64_t value);
  static CanonicalError notAnObject();

  Case kind() const { return case_; }
  // payload is the key, the kind or the integer in decimal; empty for notAnObject.
  const std::string& payload() const { return payload_; }

 private:
  CanonicalError(Case c, std::string payload, const std::string& sentence);
  Case case_;
  std::string payload_;
};

namespace Canonical {

// maxInt is 2^53: an integer is encodable when its magnitude is below it.
constexpr std::int64_t maxInt = 9007199254740992;

// isCanonicalKey tells whether `key` may be an object key: 1 to 32
// characters, a lower-case ASCII letter first, then lower-case ASCII
// letters, digits or "_".
bool isCanonicalKey(std::string_view key);

// encode gives the canonical text of a JSON object, or throws
// CanonicalError (notAnObject when `object` is not one). When an object has
// several faults, the first in key order is reported.
std::string encode(const nlohmann::json& object);

// value gives the canonical text of one value, or throws CanonicalError.
std::string value(const nlohmann::json& value);

// string gives the quoted form of a text: backslash and double quote
// escaped, U+0000 to U+001F as "\u00xx", everything else as its UTF-8
// bytes (an ill-formed byte sequence as U+FFFD). Never fails.
std::string string(std::string_view text);

// reencode reads `text` as JSON and gives the canonical text of the object
// it holds. It throws JsonReadError when the text is not JSON (a bare
// number, text, boolean or null included), CanonicalError::notAnObject for
// a list, and otherwise fails as encode fails.
std::string reencode(std::string_view text);

// digestOfText gives the SHA-256 of the bytes of `text` as 64 lower-case
// hex digits. Never fails.
std::string digestOfText(std::string_view text);

// digestOf is digestOfText(encode(object)); it fails as encode fails.
std::string digestOf(const nlohmann::json& object);

}  // namespace Canonical
}  // namespace vellacort::kit
