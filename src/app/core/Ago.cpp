#include "app/core/Ago.hpp"

namespace vellacort::app::Ago {

std::string of(std::int64_t time, std::int64_t now) {
  const std::int64_t d = now - time;
  if (d < 60) {
    return "just now";
  }
  if (d < 3600) {
    return std::to_string(d / 60) + "m ago";
  }
  if (d < 86400) {
    return std::to_string(d / 3600) + "h ago";
  }
  return std::to_string(d / 86400) + "d ago";
}

}  // namespace vellacort::app::Ago
