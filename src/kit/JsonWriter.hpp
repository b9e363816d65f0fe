#pragma once
// JsonWriter writes every JSON text the system sends or stores with sorted
// keys: envelopes, cards, cloud record files, socket replies and the
// pretty-printed files and terminal output. Keys are ordered by their UTF-8
// bytes compared as unsigned numbers, and every "/" inside a text is written
// as "\/", as the peers' JSON writer does, so both sides produce the same
// bytes. Quotes and backslashes are escaped, as are the control characters
// U+0000 to U+001F (the short forms \b \f \n \r \t where they exist, else
// "\u00xx"); everything else, non-ASCII included, is written as its UTF-8
// bytes. A whole floating number within 2^53 is written as its digits (3.0
// as 3); other numbers take their shortest form that reads back the same.
// Invalid UTF-8 inside a text is written as U+FFFD.
// Pure; callable from any thread.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellacort::kit {

// JsonWriterError is the writer's one refusal, a value JSON cannot hold.
class JsonWriterError : public std::runtime_error {
 public:
  explicit JsonWriterError(const std::string& sentence) : std::runtime_error(sentence) {}
};

namespace JsonWriter {

enum class Layout {
  compact,  // no whitespace at all: the socket, the MCP bridge, envelopes and cards
  pretty,   // two spaces per level and "key": value, for files people read
};

// write gives the text of `value`, or throws JsonWriterError for a number
// that is not finite (NaN or an infinity).
std::string write(const nlohmann::json& value, Layout layout = Layout::compact);

// show gives `value` pretty-printed for a person at a terminal (the
// terminal commands' replies, the MCP bridge's credential listing), as write
// lays it out pretty, and never throws JsonWriterError: a value JSON cannot
// hold (a number that is not finite) is still shown, in the JSON library's
// own plain form.
std::string show(const nlohmann::json& value);

// quote gives the quoted, escaped form of one text, as write writes it.
std::string quote(std::string_view text);

}  // namespace JsonWriter
}  // namespace vellacort::kit
