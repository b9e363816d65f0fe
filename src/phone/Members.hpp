#pragma once
// Members reads the members of the JSON objects the Mac sends, the way the
// phone's readers take them: a text is a JSON string, a whole number is a
// JSON integer that fits in 64 bits (a number with a fraction or an
// exponent is not one), a time is a whole number of epoch seconds inside
// the range both sides can write exactly (below 2^53 in magnitude, so that
// sums and differences with the phone's clock never overflow), and a flag
// is a JSON boolean. Anything else reads as absent.
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::phone::Members {

// kMaxTime bounds a time's magnitude: 2^53 − 1, the largest whole number
// the canonical text carries.
inline constexpr std::int64_t kMaxTime = 9007199254740991;

// text gives the string under `key` of `object`, or nothing when `object`
// is not an object or the member is missing or no string. The pointer
// lives as long as `object` is unchanged.
const std::string* text(const nlohmann::json& object, std::string_view key);

// member gives the value under `key`, or nothing when `object` is not an
// object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// object gives the member under `key` when it is itself an object.
const nlohmann::json* object(const nlohmann::json& object, std::string_view key);

// whole reads `value` as a whole number.
std::optional<std::int64_t> whole(const nlohmann::json& value);
// whole reads the member under `key` as a whole number.
std::optional<std::int64_t> whole(const nlohmann::json& object, std::string_view key);

// time reads the member under `key` as whole epoch seconds within kMaxTime.
std::optional<std::int64_t> time(const nlohmann::json& object, std::string_view key);

// flag reads the member under `key` as a boolean.
std::optional<bool> flag(const nlohmann::json& object, std::string_view key);

// texts reads `value` as a list of strings, or nothing when it is not one
// (a list holding anything else included).
std::optional<std::vector<std::string>> texts(const nlohmann::json& value);

}  // namespace vellacort::phone::Members
