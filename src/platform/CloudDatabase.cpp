#include "platform/CloudDatabase.hpp"

#include <charconv>

namespace vellacort::platform {

std::string CloudChangeToken::text() const { return epoch + ":" + std::to_string(seq); }

std::optional<CloudChangeToken> CloudChangeToken::parse(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  CloudChangeToken token;
  token.epoch = text.substr(0, colon);
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, token.seq);
  if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  return token;
}

}  // namespace vellacort::platform
