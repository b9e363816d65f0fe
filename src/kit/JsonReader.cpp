#include "kit/JsonReader.hpp"

#include <set>
#include <vector>

namespace vellacort::kit::JsonReader {
namespace {

// Refused leaves the parser from inside its callback with the sentence.
struct Refused {
  std::string sentence;
};

}  // namespace

nlohmann::json read(std::string_view text, const Options& options) {
  // The keys seen so far in each object being read, innermost last; kept
  // only when duplicate keys are refused.
  std::vector<std::set<std::string>> open;
  using Event = nlohmann::json::parse_event_t;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), [&](int depth, Event event, nlohmann::json& parsed) {
      switch (event) {
        case Event::object_start:
        case Event::array_start:
          if (depth >= options.maxDepth) {
            throw Refused{"the JSON text nests deeper than " + std::to_string(options.maxDepth) + " levels"};
          }
          if (event == Event::object_start && !options.duplicateKeys) {
            open.emplace_back();
          }
          break;
        case Event::object_end:
          if (!options.duplicateKeys) {
            open.pop_back();
          }
          break;
        case Event::key:
          if (!options.duplicateKeys && !open.back().insert(parsed.get<std::string>()).second) {
            throw Refused{"the JSON text names one key twice in an object"};
          }
          break;
        default:
          break;
      }
      return true;
    });
  } catch (const Refused& refused) {
    throw JsonReadError(refused.sentence);
  } catch (const nlohmann::json::parse_error& e) {
    // nlohmann's own message quotes the text near the fault; the byte
    // position says where without repeating what the text holds.
    throw JsonReadError("the text is not JSON (a fault at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large for a double (1e999) is the one fault nlohmann
    // reports as out of range rather than as a parse error.
    throw JsonReadError("the text is not JSON (a number beyond the range of a double)");
  }
  if (!options.anyValue && !value.is_object() && !value.is_array()) {
    throw JsonReadError("the JSON text is neither an object nor a list");
  }
  return value;
}

}  // namespace vellacort::kit::JsonReader
