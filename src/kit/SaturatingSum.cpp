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

}  // namespace vellacort::kit
