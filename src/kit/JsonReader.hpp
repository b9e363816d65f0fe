#pragma once
// JsonReader reads the JSON texts that reach the system from outside (a
// canonical text to check, an envelope, a card, a request body, a line from
// an MCP client). With no options it reads as the peers' JSON reader does:
// the top level must be an object or a list, texts must be valid UTF-8, and
// nesting is capped so that no reader or writer that walks the value can
// exhaust the stack. A number beyond the range of a double is always
// refused, so every number read is finite and can be written back. Options
// let a caller take any value at the top level, cap nesting elsewhere, or
// refuse an object that names one key twice, or bound how many values the
// text may hold.
// Pure; callable from any thread.
#include <cstddef>
#include <cstdint>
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

struct Options {
  // maxDepth bounds the nesting of objects and lists.
  int maxDepth = kMaxDepth;
  // anyValue lets the top level be a text, number, flag or null too.
  bool anyValue = false;
  // duplicateKeys lets an object name one key twice (the last one counts).
  // A text that is shown to a person and also sent on refuses them, since
  // one reader would take the first and another the last.
  bool duplicateKeys = true;
  // maxValues bounds how many values the text holds, every object, list,
  // text, number, flag and null counted, at any depth: a text with more is
  // refused before any value is built, so a caller that knows how large
  // its values can be is not made to build a tree past that.
  std::size_t maxValues = SIZE_MAX;
};

// read parses `text`, or throws JsonReadError when it is not JSON, holds a
// number beyond the range of a double, nests deeper than options.maxDepth,
// has a top level that is neither an object nor a list (unless
// options.anyValue), names one key twice in an object (unless
// options.duplicateKeys), or holds more than options.maxValues values.
nlohmann::json read(std::string_view text, const Options& options = {});

}  // namespace JsonReader
}  // namespace vellacort::kit
