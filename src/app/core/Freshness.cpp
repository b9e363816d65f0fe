#include "app/core/Freshness.hpp"

#include "app/core/Ago.hpp"

namespace vellacort::app::Freshness {
namespace {

// " · " with the middle dot U+00B7, as UTF-8.
constexpr const char* kSeparator = " \xC2\xB7 ";

std::string suffix(std::optional<std::int64_t> expiresBy, std::int64_t now) {
  if (!expiresBy) {
    return std::string(kSeparator) + "no end date";
  }
  const std::int64_t left = *expiresBy - now;
  if (left <= 0) {
    return std::string(kSeparator) + "cookies expired";
  }
  std::string when;
  if (left < 60) {
    when = "1m";
  } else if (left < 3600) {
    when = std::to_string(left / 60) + "m";
  } else if (left < 86400) {
    when = std::to_string(left / 3600) + "h";
  } else {
    when = std::to_string(left / 86400) + "d";
  }
  return std::string(kSeparator) + "ends in " + when;
}

}  // namespace

std::string line(std::int64_t signedInAt, std::optional<std::int64_t> expiresBy, std::int64_t now) {
  return "signed in " + Ago::of(signedInAt, now) + suffix(expiresBy, now);
}

}  // namespace vellacort::app::Freshness
