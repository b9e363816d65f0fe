#include "kit/JsonReader.hpp"

#include <set>
#include <vector>

namespace vellacort::kit::JsonReader {
namespace {

// Checker walks the text once, before the value is built, and stops at the
// first fault: too deep, too many values, a key named twice, a number past
// a double, or text that is not JSON. It keeps no value, so every check costs the same
// however large an object grows (nlohmann's own callback parser walks the
// enclosing object each time an inner one ends).
class Checker : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Checker(const Options& options) : options_(options) {}

  // fault is the sentence of the first fault, empty when there was none.
  const std::string& fault() const { return fault_; }

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override {
    if (!count() || !enter()) {
      return false;
    }
    if (!options_.duplicateKeys) {
      open_.emplace_back();
    }
    return true;
  }
  bool key(string_t& name) override {
    return options_.duplicateKeys || open_.back().insert(name).second ||
           refuse("the JSON text names one key twice in an object");
  }
  bool end_object() override {
    --depth_;
    if (!options_.duplicateKeys) {
      open_.pop_back();
    }
    return true;
  }
  bool start_array(std::size_t) override { return count() && enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& fault) override {
    // A number too large for a double (1e999) is the one fault nlohmann
    // reports as out of range rather than as a parse error.
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&fault) != nullptr) {
      return refuse("the text is not JSON (a number beyond the range of a double)");
    }
    // nlohmann's own message quotes the text near the fault; the byte
    // position says where without repeating what the text holds.
    return refuse("the text is not JSON (a fault at byte " + std::to_string(position) + ")");
  }

 private:
  bool count() {
    if (values_ >= options_.maxValues) {
      return refuse("the JSON text holds more than " + std::to_string(options_.maxValues) + " values");
    }
    ++values_;
    return true;
  }
  bool enter() {
    if (depth_ >= options_.maxDepth) {
      return refuse("the JSON text nests deeper than " + std::to_string(options_.maxDepth) + " levels");
    }
    ++depth_;
    return true;
  }
  bool refuse(std::string sentence) {
    fault_ = std::move(sentence);
    return false;
  }

  const Options& options_;
  int depth_ = 0;
  std::size_t values_ = 0;
  // The keys seen so far in each object being read, innermost last; kept
  // only when duplicate keys are refused.
  std::vector<std::set<std::string>> open_;
  std::string fault_;
};

}  // namespace

nlohmann::json read(std::string_view text, const Options& options) {
  // nlohmann ends its input at a NUL byte, wherever it stands, so what
  // follows one would go unread: "{}" and a NUL would pass with anything
  // after them. JSON holds none (a text writes U+0000 as an escape).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonReadError("the text is not JSON (a fault at byte " + std::to_string(nul + 1) + ")");
  }
  Checker checker(options);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &checker)) {
    throw JsonReadError(checker.fault().empty() ? "the text is not JSON" : checker.fault());
  }
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end());
  if (!options.anyValue && !value.is_object() && !value.is_array()) {
    throw JsonReadError("the JSON text is neither an object nor a list");
  }
  return value;
}

}  // namespace vellacort::kit::JsonReader
