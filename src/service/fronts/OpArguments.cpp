/*
 * Finds a member by key, then checks its JSON type before converting, so a mismatch gives nothing
 * rather than a throw or a silent conversion.
 */
#include "service/fronts/OpArguments.hpp"

#include <limits>

namespace vellacort::service::OpArguments {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  // On a value that is not an object, find gives end(), so the result is null.
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::int64_t> wholeNumber(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // Tested first because is_number_integer is true for unsigned values too; 9223372036854775808
  // would otherwise wrap to a negative number.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace vellacort::service::OpArguments
