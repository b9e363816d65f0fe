/*
 * Turns raw JSON into a map of typed values and back into JSON. On the way in, from checks the
 * object as a whole and each name, then one picks the case for each value, with wholeNumber
 * settling the numeric ones. set and put write to the same map without those checks, so limits
 * hold only for what came through from. Readers get copies, or nothing.
 */
#include "service/broker/Fields.hpp"

#include <cmath>

#include "kit/Canonical.hpp"
#include "kit/Controls.hpp"
#include "kit/Graphemes.hpp"
#include "service/base/ServiceError.hpp"

namespace vellacort::service {

namespace {

// wholeNumber reads a JSON number as a whole number within ±(2^53 − 1):
// 3.0 is 3, while 1.5, 2^53 and anything beyond are refused.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  // The library's is_number_integer is also true for unsigned values, so they are excluded here
  // and left to the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto n = value.get<std::int64_t>();
    if (n >= -Fields::maxNumber && n <= Fields::maxNumber) {
      return n;
    }
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Compared while still unsigned: cast first, 2^64 − 1 would become −1 and pass as in range.
    if (n <= static_cast<std::uint64_t>(Fields::maxNumber)) {
      return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
  }
  // Numbers written with a fraction or exponent arrive here, as do integers too big for 64 bits.
  // 1e3 gives 1000; 1e300 is whole but fails the range test, which also keeps the cast below
  // defined.
  const double d = value.get<double>();
  // 2^53 − 1 is exact in a double, so the comparison is exact too.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > static_cast<double>(Fields::maxNumber)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

}  // namespace

nlohmann::json FieldValue::json() const {
  // Parentheses matter: braces could wrap the payload in a one-element array.
  return std::visit([](const auto& payload) { return nlohmann::json(payload); }, value_);
}

bool Fields::isBrokers(std::string_view name) {
  return name == "credential" || name == "method" || name == "host" || name == "path" || name == "headers" ||
         name.starts_with("body_");
}

Fields Fields::from(const nlohmann::json* object) {
  // Only a null pointer means no fields; a JSON null is a value that is not an object, and is
  // refused below.
  if (object == nullptr) {
    return Fields();
  }
  if (!object->is_object()) {
    throw ServiceError::refused("fields must be an object");
  }
  if (object->size() > maxEntries) {
    throw ServiceError::refused("too many fields");
  }
  Fields out;
  for (const auto& [name, value] : object->items()) {
    if (!kit::Canonical::isCanonicalKey(name)) {
      throw ServiceError::refused("not a usable field name: " + name);
    }
    out.entries_.insert_or_assign(name, one(value, name));
  }
  return out;
}

// Tries each admitted kind in turn; null and nested objects match none and reach the final throw.
FieldValue Fields::one(const nlohmann::json& value, const std::string& name) {
  if (value.is_boolean()) {
    return FieldValue::flag(value.get<bool>());
  }
  if (value.is_number()) {
    if (auto n = wholeNumber(value)) {
      return FieldValue::number(*n);
    }
    throw ServiceError::refused(name + " is not a whole number");
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!kit::Graphemes::atMost(text, maxText)) {
      throw ServiceError::refused(name + " is too long");
    }
    if (kit::Controls::any(text, kit::Controls::Set::c0ExceptLineFeed)) {
      throw ServiceError::refused(name + " has control characters in it");
    }
    return FieldValue::text(text);
  }
  if (value.is_array()) {
    // 32 items pass and 33 do not; an empty list is accepted.
    if (value.size() > maxListItems) {
      throw ServiceError::refused(name + " has too many items");
    }
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) {
      if (!item.is_string()) {
        throw ServiceError::refused(name + " must be a list of short one-line strings");
      }
      const auto& text = item.get_ref<const std::string&>();
      if (text.find('\n') != std::string::npos || !kit::Graphemes::atMost(text, maxListItemLength)) {
        throw ServiceError::refused(name + " must be a list of short one-line strings");
      }
      items.push_back(text);
    }
    return FieldValue::list(std::move(items));
  }
  throw ServiceError::refused(name + " is not a kind of value a request can carry");
}

void Fields::set(const std::string& name, std::string text) {
  entries_.insert_or_assign(name, FieldValue::text(std::move(text)));
}

std::optional<std::string> Fields::text(const std::string& name) const {
  auto found = entries_.find(name);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // A value of another kind reads the same as a missing name; get tells the two apart.
  if (const auto* text = found->second.asText()) {
    return *text;
  }
  return std::nullopt;
}

std::optional<FieldValue> Fields::get(const std::string& name) const {
  auto found = entries_.find(name);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Takes what get returns, so a saved result put back restores the entry, or its absence.
void Fields::put(const std::string& name, std::optional<FieldValue> value) {
  if (value) {
    entries_.insert_or_assign(name, std::move(*value));
  } else {
    entries_.erase(name);
  }
}

nlohmann::json Fields::any() const {
  // Starting from object() makes empty fields come out as {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : entries_) {
    out[name] = value.json();
  }
  return out;
}

}  // namespace vellacort::service
