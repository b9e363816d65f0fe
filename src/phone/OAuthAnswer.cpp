/*
 * Parses a provider's answer into ordinary members and separately held secrets, and supplies the
 * number and time rules its readers share. After read succeeds, callers look for a refusal through
 * errorText and fetch secrets by key, since object does not hold them.
 */
#include "phone/OAuthAnswer.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SecretText.hpp"

namespace vellacort::phone {

namespace {

// kSecretKeys are the members of an answer that are secrets.
constexpr std::string_view kSecretKeys[] = {"access_token", "refresh_token", "id_token", "device_code"};

}  // namespace

std::optional<OAuthAnswer> OAuthAnswer::read(std::span<const std::uint8_t> body) {
  try {
    kit::JsonReader::Options options;
    options.anyValue = true;
    kit::SecretText::Secrets read = kit::SecretText::takeAll(body, kSecretKeys, options);
    if (!read.rest.is_object()) {
      return std::nullopt;
    }
    return OAuthAnswer(std::move(read));
  } catch (const kit::JsonReadError&) {
    // Only a parse failure becomes nothing; other exceptions go up to the caller.
    return std::nullopt;
  }
}

const std::string* OAuthAnswer::errorCode() const { return kit::JsonValues::text(object_, "error"); }

std::optional<std::string> OAuthAnswer::errorText() const {
  // The code decides: an "error_description" without a text "error" is ignored.
  const std::string* code = errorCode();
  if (code == nullptr) {
    return std::nullopt;
  }
  const std::string* description = kit::JsonValues::text(object_, "error_description");
  return description != nullptr ? *description : *code;
}

std::optional<std::span<const std::uint8_t>> OAuthAnswer::secret(std::string_view key) const {
  for (std::size_t i = 0; i < std::size(kSecretKeys); ++i) {
    // The index pairs both lists, so "refresh_token" reads secrets_[1]; reordering the keys is
    // harmless only if secrets_ follows.
    if (kSecretKeys[i] == key && secrets_[i]) {
      return secrets_[i]->view();
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> OAuthAnswer::integer(const nlohmann::json& value) {
  // Tried before the double path, which would round integers such as 9007199254740993.
  if (const auto whole = kit::JsonValues::whole(value)) {
    return whole;
  }
  if (!value.is_number_float()) {
    return std::nullopt;
  }
  const double number = value.get<double>();
  // 2^63 is the first double past the signed range; every double below it
  // in magnitude converts exactly when it is whole.
  if (!std::isfinite(number) || std::trunc(number) != number || number >= 9223372036854775808.0 ||
      number < -9223372036854775808.0) {
    return std::nullopt;
  }
  // Converting an out-of-range double is undefined, so the bounds come first; they differ because
  // -2^63 fits and 2^63 does not.
  return static_cast<std::int64_t>(number);
}

std::int64_t OAuthAnswer::expiry(std::int64_t now, std::int64_t lifetime) {
  // With now 1000 and the largest signed lifetime, the sum stops at the 64-bit limit and the clamp
  // lowers it to kMaxTime.
  return std::clamp(kit::saturatingSum(now, lifetime), -kMaxTime, kMaxTime);
}

}  // namespace vellacort::phone
