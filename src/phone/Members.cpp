/*
 * Reads typed members out of parsed JSON without throwing on a wrong shape. Lookups by key go
 * through member, which accepts any value as its object, and each reader then checks the type
 * itself. Absent and wrongly typed members therefore look the same to a caller.
 */
#include "phone/Members.hpp"

#include <limits>

namespace vellacort::phone::Members {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  // Uses find because operator[] on a const object is undefined for a missing key. A JSON null is
  // found, and the typed readers then refuse it.
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* object(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::int64_t> whole(const nlohmann::json& value) {
  // Must come first: is_number_integer is also true for unsigned values, and 9223372036854775808
  // would turn negative there.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value == nullptr ? std::nullopt : whole(*value);
}

std::optional<std::int64_t> time(const nlohmann::json& object, std::string_view key) {
  const auto value = whole(object, key);
  if (!value || *value > kMaxTime || *value < -kMaxTime) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> flag(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  // 0, 1 and "true" give nothing, which callers can tell from false.
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) {
      // One wrong item discards the list: ["a", 1] gives nothing, while [] gives an empty list.
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vellacort::phone::Members
