#include "kit/SaturatingSum.hpp"

#include <limits>

namespace vellacort::kit {

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Both addends share a sign when the sum overflows, so b's sign says which end.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t remainingSeconds(std::int64_t end, std::int64_t now) {
  if (end <= now) {
    return 0;
  }
  // Taken unsigned, the gap between any two 64-bit values fits.
  const std::uint64_t gap = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(now);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(gap > kMax ? kMax : gap);
}

}  // namespace vellacort::kit
