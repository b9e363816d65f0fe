// Feeds arbitrary bytes to the look for the id of a line too long to read,
// as both of its kept ends. Beyond never failing: what it finds is a text
// or a number, the same on a second look, and on a line that is a whole
// object naming each key once it is that object's own "id", never one
// nested inside it or spelled inside a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Check.hpp"
#include "kit/JsonReader.hpp"
#include "service/client/LongLineId.hpp"

using vellacort::fuzz::check;
namespace LongLineId = vellacort::service::LongLineId;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view head = text.substr(0, LongLineId::kEnd);
  const std::string_view tail = text.substr(text.size() - std::min(text.size(), LongLineId::kEnd));
  const nlohmann::json id = LongLineId::of(head, tail);
  check(id.is_null() || id.is_string() || id.is_number());
  check(id == LongLineId::of(head, tail));

  nlohmann::json whole;
  try {
    whole = vellacort::kit::JsonReader::read(text, {.duplicateKeys = false});
  } catch (...) {
    return 0;
  }
  const auto member = whole.find("id");
  check(id.is_null() || (member != whole.end() && *member == id));
  return 0;
}
