#include "kit/JsonReader.hpp"

namespace vellacort::kit::JsonReader {
namespace {

// TooDeep leaves the parser from inside its callback.
struct TooDeep {};

}  // namespace

nlohmann::json read(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(),
                                  [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                                    if ((event == nlohmann::json::parse_event_t::object_start ||
                                         event == nlohmann::json::parse_event_t::array_start) &&
                                        depth >= kMaxDepth) {
                                      throw TooDeep{};
                                    }
                                    return true;
                                  });
  } catch (const TooDeep&) {
    throw JsonReadError("the JSON text nests deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const nlohmann::json::parse_error& e) {
    // nlohmann's own message quotes the text near the fault; the byte
    // position says where without repeating what the text holds.
    throw JsonReadError("the text is not JSON (a fault at byte " + std::to_string(e.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large for a double (1e999) is the one fault nlohmann
    // reports as out of range rather than as a parse error.
    throw JsonReadError("the text is not JSON (a number beyond the range of a double)");
  }
  if (!value.is_object() && !value.is_array()) {
    throw JsonReadError("the JSON text is neither an object nor a list");
  }
  return value;
}

}  // namespace vellacort::kit::JsonReader
