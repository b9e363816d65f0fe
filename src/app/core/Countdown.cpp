#include "app/core/Countdown.hpp"

#include "kit/SaturatingSum.hpp"

namespace vellacort::app::Countdown {

QString to(std::int64_t expiresAt, std::int64_t now) {
  // The expiry comes from the service and may be any whole number; the clock's
  // now never is the most negative one.
  const std::int64_t left = kit::saturatingSum(expiresAt, -now);
  if (left < 1) {
    return QStringLiteral("expired");
  }
  if (left < 60) {
    return QString::number(left) + QStringLiteral("s left");
  }
  return QString::number(left / 60) + QStringLiteral("m left");
}

}  // namespace vellacort::app::Countdown
