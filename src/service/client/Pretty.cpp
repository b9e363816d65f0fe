#include "service/client/Pretty.hpp"

#include "kit/JsonWriter.hpp"

namespace vellacort::service::Pretty {

std::string render(const nlohmann::json& value) {
  try {
    return kit::JsonWriter::write(value, kit::JsonWriter::Layout::pretty);
  } catch (const kit::JsonWriterError&) {
    // The library writes a non-finite number as null and never refuses
    // text, so this always gives something to show.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace vellacort::service::Pretty
