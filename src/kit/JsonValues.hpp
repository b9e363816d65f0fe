#pragma once
// JsonValues reads typed values out of JSON the service keeps in its own
// files: a member looked up by key, a whole number that fits in 64 bits (a
// number with a fraction or an exponent is not one), a list of texts, and
// a whole file that is a list of records, where one record that does not
// read makes the whole file unreadable. Anything of the wrong kind reads
// as nothing.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::kit::JsonValues {

// member gives the value under `key`, or nothing when `object` has no such
// member (or is no object). The pointer lives as long as `object` is
// unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// whole reads `value` as a whole number within the range of std::int64_t.
std::optional<std::int64_t> whole(const nlohmann::json& value);

// texts reads `value` as a list of strings, or nothing when it is not one
// (a list holding anything else included).
std::optional<std::vector<std::string>> texts(const nlohmann::json& value);

// parsed reads `text` with kit::JsonReader, or gives nothing where it
// refuses the text.
std::optional<nlohmann::json> parsed(std::string_view text);

// records reads `text` as a JSON list whose every item `readOne` turns into
// a T, or gives nothing when the text is no such list or any item does not
// read: there is no skipping of single records.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> records(std::string_view text, ReadOne&& readOne) {
  const auto list = parsed(text);
  if (!list || !list->is_array()) {
    return std::nullopt;
  }
  std::vector<T> out;
  for (const auto& item : *list) {
    std::optional<T> record = readOne(item);
    if (!record) {
      return std::nullopt;
    }
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace vellacort::kit::JsonValues
