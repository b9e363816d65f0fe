#include "app/window/Times.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/core/Ago.hpp"
#include "app/core/Countdown.hpp"
#include "app/core/Freshness.hpp"

namespace vellacort::app {
namespace {

// QML numbers are doubles; epoch seconds fit them exactly, and a number past
// the 64-bit range (or not a number) is held at the range's end (or 0)
// instead of being converted into nonsense.
std::int64_t whole(double seconds) {
  constexpr double kEdge = 9.2e18;
  if (std::isnan(seconds)) {
    return 0;
  }
  if (seconds >= kEdge) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (seconds <= -kEdge) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(std::trunc(seconds));
}

}  // namespace

QString Times::countdown(double expiresAt, double now) { return Countdown::to(whole(expiresAt), whole(now)); }

QString Times::ago(double time, double now) { return Ago::of(whole(time), whole(now)); }

QString Times::freshness(double signedInAt, const QVariant& expiresBy, double now) {
  std::optional<std::int64_t> end;
  if (expiresBy.isValid() && !expiresBy.isNull()) {
    end = whole(expiresBy.toDouble());
  }
  return Freshness::line(whole(signedInAt), end, whole(now));
}

}  // namespace vellacort::app
