/*
 * Builds the feed address and hands out the values fixed at build time, with an empty version read
 * as none. isNewer turns both versions into numbers through parts, and one that does not read
 * settles the answer as false.
 */
#include "app/core/Updates.hpp"

#include <algorithm>
#include <limits>

#include "app/core/ReleaseBuild.hpp"
#include "kit/Text.hpp"
#include "platform/Decimal.hpp"

namespace vellacort::app::Updates {

std::string feed(std::string_view host) {
  std::string url = "https://";
  url.append(host);
  url.append(kFeedPath);
  return url;
}

std::string host() { return std::string(kReleaseHost); }

std::optional<std::string> current() {
  if (kAppVersion.empty()) {
    return std::nullopt;
  }
  return std::string(kAppVersion);
}

std::string releaseKey() { return std::string(kReleaseKey); }

std::optional<std::vector<std::int64_t>> parts(std::string_view version) {
  std::vector<std::int64_t> numbers;
  for (const std::string_view piece : kit::Text::split(version, ".")) {
    const auto number = platform::Decimal::readUnsigned(piece);
    // 9223372036854775808 fits an unsigned 64-bit number but not a signed one; refusing it here
    // keeps the cast below from turning it negative.
    if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    numbers.push_back(static_cast<std::int64_t>(*number));
  }
  return numbers;
}

bool isNewer(std::string_view a, std::string_view b) {
  const auto left = parts(a);
  const auto right = parts(b);
  if (!left || !right) {
    return false;
  }
  const std::size_t length = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < length; ++i) {
    // Comparing 1.2.1 with 1.2, the third pair is 1 and 0, so 1.2.1 is newer.
    const std::int64_t x = i < left->size() ? (*left)[i] : 0;
    const std::int64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) {
      return x > y;
    }
  }
  return false;
}

}  // namespace vellacort::app::Updates
