#pragma once
// JsonReader reads the JSON texts that reach the kit from outside (a
// canonical text to check, an envelope, a card) the way the peers' JSON
// reader does with no options: the top level must be an object or a list,
// texts must be valid UTF-8, and nesting is capped so that no reader or
// writer that walks the value can exhaust the stack.
// Pure; callable from any thread.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellacort::kit {

// JsonReadError is the reader's refusal; its sentence says what is wrong
// with the text and never quotes it.
class JsonReadError : public std::runtime_error {
 public:
  explicit JsonReadError(const std::string& sentence) : std::runtime_error(sentence) {}
};

namespace JsonReader {

// kMaxDepth bounds the nesting of objects and lists; deeper texts are
// refused rather than walked.
constexpr int kMaxDepth = 512;

// read parses `text`, or throws JsonReadError when it is not JSON, its top
// level is neither an object nor a list, or it nests deeper than kMaxDepth.
nlohmann::json read(std::string_view text);

}  // namespace JsonReader
}  // namespace vellacort::kit
