#include "phone/OAuthAnswer.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kit/JsonReader.hpp"
#include "kit/JsonValues.hpp"
#include "kit/SaturatingSum.hpp"
#include "kit/SecretText.hpp"

namespace vellacort::phone {

std::optional<OAuthAnswer> OAuthAnswer::read(std::span<const std::uint8_t> body) {
  try {
    kit::JsonReader::Options options;
    options.anyValue = true;
    nlohmann::json object =
        kit::JsonReader::read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), options);
    if (!object.is_object()) {
      return std::nullopt;
    }
    return OAuthAnswer(std::move(object));
  } catch (const kit::JsonReadError&) {
    return std::nullopt;
  }
}

OAuthAnswer::~OAuthAnswer() {
  for (const char* key : {"access_token", "refresh_token", "device_code", "id_token"}) {
    kit::SecretText::wipe(object_, key);
  }
}

const std::string* OAuthAnswer::errorCode() const { return kit::JsonValues::text(object_, "error"); }

std::optional<std::string> OAuthAnswer::errorText() const {
  const std::string* code = errorCode();
  if (code == nullptr) {
    return std::nullopt;
  }
  const std::string* description = kit::JsonValues::text(object_, "error_description");
  return description != nullptr ? *description : *code;
}

std::optional<std::span<const std::uint8_t>> OAuthAnswer::secret(const char* key) const {
  const std::string* text = kit::JsonValues::text(object_, key);
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
}

std::optional<std::int64_t> OAuthAnswer::integer(const nlohmann::json& value) {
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
  return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> OAuthAnswer::expiry(std::int64_t now, std::int64_t lifetime) {
  if (lifetime > kMaxLifetime || lifetime < -kMaxLifetime) {
    return std::nullopt;
  }
  return std::clamp(kit::saturatingSum(now, lifetime), -kMaxLifetime, kMaxLifetime);
}

}  // namespace vellacort::phone
