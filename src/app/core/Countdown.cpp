#include "app/core/Countdown.hpp"

namespace vellacort::app::Countdown {

std::string to(std::int64_t expiresAt, std::int64_t now) {
  const std::int64_t left = expiresAt - now;
  if (left < 1) {
    return "expired";
  }
  if (left < 60) {
    return std::to_string(left) + "s left";
  }
  return std::to_string(left / 60) + "m left";
}

}  // namespace vellacort::app::Countdown
