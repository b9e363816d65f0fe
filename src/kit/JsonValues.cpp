#include "kit/JsonValues.hpp"

#include <limits>

#include "kit/JsonReader.hpp"

namespace vellacort::kit::JsonValues {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> whole(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) {
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<nlohmann::json> parsed(std::string_view text) {
  try {
    return JsonReader::read(text);
  } catch (const JsonReadError&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    // Should the reader ever let one of nlohmann's own errors through, the
    // text is just as unreadable.
    return std::nullopt;
  }
}

}  // namespace vellacort::kit::JsonValues
