#pragma once
// JsonValues reads typed members out of JSON objects, for every layer that
// takes JSON apart: the phone reading what the computer sends, the service
// reading its own files, the socket's replies and the phone's requests. A
// text is a JSON string, a whole number is a JSON integer that fits in 64
// bits (a number with a fraction or an exponent is not one, nor is a string
// of digits), a time is a whole number of epoch seconds inside the range
// both sides can write exactly (below 2^53 in magnitude, so that sums and
// differences with a clock never overflow), and a flag is a JSON boolean.
// A member that is absent, null or of another kind reads as nothing; a
// caller that must tell absent from null asks member. It also reads a whole
// file that is a list of records, where one record that does not read makes
// the whole file unreadable.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::kit::JsonValues {

// kMaxTime bounds a time's magnitude: 2^53 − 1, the largest whole number
// the canonical text carries.
inline constexpr std::int64_t kMaxTime = 9007199254740991;

// member gives the value under `key`, or nothing when `object` is not an
// object or has no such member. The pointer lives as long as `object` is
// unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// text gives the string under `key`, or nothing when the member is missing
// or no string. The pointer lives as long as `object` is unchanged.
const std::string* text(const nlohmann::json& object, std::string_view key);

// textOr gives the string under `key`, or `fallback` when text gives nothing.
std::string textOr(const nlohmann::json& object, std::string_view key, std::string_view fallback);

// optionalText gives a copy of the string under `key`, for a caller that
// hands it on as an optional; nothing when text gives nothing.
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key);

// kindOf names a JSON value's type as a sentence shown to an agent does:
// "an object", "a list", "a boolean", "text", "a number" or "null".
std::string kindOf(const nlohmann::json& value);

// notText is the sentence that refuses `value` under `key` where text
// belongs: "reason is text, and this one is a number".
std::string notText(std::string_view key, const nlohmann::json& value);

// NotText is a value given where text belongs; what() is notText's
// sentence.
class NotText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// givenText is the text `value` (given under `key`) holds, or nothing when
// it is missing or null, as an optional argument left out is written.
// Throws NotText for a value of any other type: dropped, it would stand
// for something its sender never wrote.
std::optional<std::string> givenText(const nlohmann::json* value, std::string_view key);

// object gives the member under `key` when it is itself an object.
const nlohmann::json* object(const nlohmann::json& object, std::string_view key);

// objects gives the member under `key` when it is a list of objects only.
const nlohmann::json* objects(const nlohmann::json& object, std::string_view key);

// whole reads `value` as a whole number within the range of std::int64_t.
std::optional<std::int64_t> whole(const nlohmann::json& value);
// whole reads the member under `key` as a whole number.
std::optional<std::int64_t> whole(const nlohmann::json& object, std::string_view key);

// time reads the member under `key` as whole epoch seconds within kMaxTime.
std::optional<std::int64_t> time(const nlohmann::json& object, std::string_view key);

// flag reads `value` as a boolean (true or false; no 0 or 1).
std::optional<bool> flag(const nlohmann::json& value);
// flag reads the member under `key` as a boolean.
std::optional<bool> flag(const nlohmann::json& object, std::string_view key);

// texts reads `value` as a list of strings, or nothing when it is not one
// (a list holding anything else included).
std::optional<std::vector<std::string>> texts(const nlohmann::json& value);
// texts reads the member under `key` as a list of strings.
std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key);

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
