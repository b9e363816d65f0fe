// Feeds arbitrary text, read as JSON, to the gate for an agent's request
// fields. Whatever the gate admits must keep its promises: within the
// limits, and read back through the gate as the very same fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Check.hpp"
#include "kit/Graphemes.hpp"
#include "kit/JsonReader.hpp"
#include "service/base/ServiceError.hpp"
#include "service/broker/Fields.hpp"

using vellacort::fuzz::check;
using vellacort::service::Fields;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json value;
  try {
    value = vellacort::kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vellacort::kit::JsonReadError&) {
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;  // a number beyond a double's range
  }
  Fields fields;
  try {
    fields = Fields::from(value);
  } catch (const vellacort::service::ServiceError&) {
    return 0;
  }
  check(fields.entries().size() <= Fields::maxEntries);
  for (const auto& [name, field] : fields.entries()) {
    const auto* text = field.asText();
    check(text == nullptr || vellacort::kit::Graphemes::atMost(*text, Fields::maxText));
    const auto* number = field.asNumber();
    check(number == nullptr || (*number <= Fields::maxNumber && *number >= -Fields::maxNumber));
  }
  const nlohmann::json again = fields.any();
  check(Fields::from(again) == fields);
  return 0;
}
