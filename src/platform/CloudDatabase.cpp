/*
 * Turns a change token into text and back, splitting at the last colon so that the epoch may hold
 * colons itself.
 */
#include "platform/CloudDatabase.hpp"

#include <string_view>

#include "platform/Decimal.hpp"

namespace vellacort::platform {

std::string CloudChangeToken::text() const { return epoch + ":" + std::to_string(seq); }

std::optional<CloudChangeToken> CloudChangeToken::parse(const std::string& text) {
  // "a:b:7" gives epoch "a:b" and seq 7; ":7" and "a:" give nothing.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  CloudChangeToken token;
  token.epoch = text.substr(0, colon);
  const auto seq = Decimal::readUnsigned(std::string_view(text).substr(colon + 1));
  if (!seq) {
    return std::nullopt;
  }
  token.seq = *seq;
  return token;
}

}  // namespace vellacort::platform
