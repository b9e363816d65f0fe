#pragma once
// OpArguments reads the members of an agent socket op's request object, for
// the socket's agent and admin ops alike. Values are read loosely: a member
// of another kind than the op reads counts as missing, so each op decides
// what a missing value means (a default, or its own refusal).
// Pure; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellacort::service::OpArguments {

// member is the value under `key`, or nothing; it lives as long as `object`
// is unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// text is the string under `key`, or nothing.
std::optional<std::string> text(const nlohmann::json& object, const char* key);

// wholeNumber reads an integer JSON number within the signed 64-bit range;
// 5.0 and true are not whole numbers here.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& object, const char* key);

}  // namespace vellacort::service::OpArguments
