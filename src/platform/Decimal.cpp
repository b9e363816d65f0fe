#include "platform/Decimal.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vellacort::platform::Decimal {

std::optional<std::uint64_t> readUnsigned(std::string_view text) {
  // from_chars alone would take a leading "-" for a signed type and stop
  // early on a stray byte; checking the digits first leaves it only the range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> readSigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = readUnsigned(text);
  if (!magnitude) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) {
      return std::nullopt;
    }
    // The most negative value has no positive twin, so it is spelled out.
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace vellacort::platform::Decimal
