#include "app/core/Updates.hpp"

#include <algorithm>
#include <charconv>

#include "app/core/ReleaseBuild.hpp"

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
  for (;;) {
    const auto dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (error != std::errc() || end != piece.data() + piece.size()) {
      return std::nullopt;
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) {
      return numbers;
    }
    version.remove_prefix(dot + 1);
  }
}

bool isNewer(std::string_view a, std::string_view b) {
  const auto left = parts(a);
  const auto right = parts(b);
  if (!left || !right) {
    return false;
  }
  const std::size_t length = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::int64_t x = i < left->size() ? (*left)[i] : 0;
    const std::int64_t y = i < right->size() ? (*right)[i] : 0;
    if (x != y) {
      return x > y;
    }
  }
  return false;
}

}  // namespace vellacort::app::Updates
