#pragma once
// SaturatingSum adds a span of seconds to a time, for every place that puts
// a window, a grace or a lifetime after "now": a sum past the 64-bit range
// is held at that range's end, so a very long window means "a very long
// time" and never wraps around into the past.
// Pure; callable from any thread.
#include <cstdint>

namespace vellacort::kit {

// saturatingSum gives a + b, or the largest (smallest) 64-bit value when the
// true sum lies above (below) the range.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b);

// remainingSeconds gives how far `end` lies after `now`: 0 when it has
// passed, and the largest 64-bit value when the true gap lies above the
// range; either end may be anywhere in 64 bits.
std::int64_t remainingSeconds(std::int64_t end, std::int64_t now);

}  // namespace vellacort::kit
