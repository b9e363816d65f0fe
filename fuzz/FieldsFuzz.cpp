// Feeds arbitrary text, read as JSON, to the gate for an agent's request
// fields. Whatever the gate admits must keep its promises: within the
// limits, and read back through the gate as the very same fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/JsonReader.hpp"
#include "service/broker/Fields.hpp"
#include "service/base/Graphemes.hpp"
#include "service/base/ServiceError.hpp"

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
  if (fields.entries().size() > Fields::maxEntries) {
    __builtin_trap();
  }
  for (const auto& [name, field] : fields.entries()) {
    if (const auto* text = field.asText();
        text != nullptr && !vellacort::service::Graphemes::atMost(*text, Fields::maxText)) {
      __builtin_trap();
    }
    if (const auto* number = field.asNumber();
        number != nullptr && (*number > Fields::maxNumber || *number < -Fields::maxNumber)) {
      __builtin_trap();
    }
  }
  const nlohmann::json again = fields.any();
  if (!(Fields::from(again) == fields)) {
    __builtin_trap();
  }
  return 0;
}
