#include "service/broker/JsonBody.hpp"

#include "kit/JsonReader.hpp"

namespace vellacort::service::JsonBody {

std::optional<nlohmann::json> read(std::string_view body) {
  try {
    return kit::JsonReader::read(body, {.maxDepth = kMaxDepth, .anyValue = true, .duplicateKeys = false});
  } catch (const kit::JsonReadError&) {
    // Not JSON, ill-formed UTF-8, a number beyond a double's range, too
    // deep, or a key given twice.
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace vellacort::service::JsonBody
