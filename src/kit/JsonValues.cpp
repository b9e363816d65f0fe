/*
 * Typed reads over a parsed JSON tree, nearly all of which answer a missing or wrongly typed value
 * with nothing instead of throwing; givenText is the one that throws. Reads by key go through
 * member, then check the type of what it found, and the keyed forms of whole, flag and texts hand
 * that value to their one-argument forms. Text becomes a tree in parsed, which turns the reader's
 * exceptions into nothing.
 */
#include "kit/JsonValues.hpp"

#include <limits>

#include "kit/JsonReader.hpp"

namespace vellacort::kit::JsonValues {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  // A key that holds JSON null gives a pointer to that null, not nullptr, so the typed reads above
  // this must check the type as well.
  return found == object.end() ? nullptr : &*found;
}

const std::string* text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string textOr(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
  const std::string* value = text(object, key);
  // An empty string that is present is returned as it is; the fallback also stands in for null or
  // a number.
  return value != nullptr ? *value : std::string(fallback);
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
  const std::string* value = text(object, key);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

std::string kindOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "a list";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "text";
    case nlohmann::json::value_t::null:
      return "null";
    // nlohmann keeps signed, unsigned and floating numbers as separate types; all three end here.
    default:
      return "a number";
  }
}

std::string notText(std::string_view key, const nlohmann::json& value) {
  return std::string(key) + " is text, and this one is " + kindOf(value);
}

std::optional<std::string> givenText(const nlohmann::json* value, std::string_view key) {
  // Must come before the string check, which reads through the pointer and would refuse null.
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw NotText(notText(key, *value));
  }
  return value->get<std::string>();
}

const nlohmann::json* object(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

const nlohmann::json* objects(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_array()) {
    return nullptr;
  }
  // An empty list passes and is returned, so a caller can tell it from nullptr.
  for (const auto& item : *value) {
    if (!item.is_object()) {
      return nullptr;
    }
  }
  return value;
}

std::optional<std::int64_t> whole(const nlohmann::json& value) {
  // is_number_integer is true for unsigned values too, so this test has to come first:
  // 9223372036854775808 gives nothing here.
  if (value.is_number_unsigned()) {
    // An unsigned value past the signed range would wrap to a negative one.
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  // Numbers stored as floating point end here, so 1.0 and 1e3 give nothing although their values
  // are whole.
  return std::nullopt;
}

std::optional<std::int64_t> whole(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value == nullptr ? std::nullopt : whole(*value);
}

std::optional<std::int64_t> time(const nlohmann::json& object, std::string_view key) {
  const auto value = whole(object, key);
  // Both bounds are included: 9007199254740991 reads, 9007199254740992 does not. The empty case is
  // tested first, as the comparisons read the value.
  if (!value || *value > kMaxTime || *value < -kMaxTime) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> flag(const nlohmann::json& value) {
  if (!value.is_boolean()) {
    return std::nullopt;
  }
  return value.get<bool>();
}

std::optional<bool> flag(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value == nullptr ? std::nullopt : flag(*value);
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) {
      // One item of another type discards the strings already copied; an empty list gives an empty
      // vector, not nothing.
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value == nullptr ? std::nullopt : texts(*value);
}

std::optional<nlohmann::json> parsed(std::string_view text) {
  try {
    // The reader's default options apply, so a bare 5 gives nothing, though it is valid JSON.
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
