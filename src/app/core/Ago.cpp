#include "app/core/Ago.hpp"

#include <limits>

#include "kit/SaturatingSum.hpp"

namespace vellacort::app::Ago {

QString of(std::int64_t time, std::int64_t now) {
  // The moment comes from the service and may be any whole number; an age
  // past the 64-bit range is held at its end.
  const std::int64_t d = time == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                          : kit::saturatingSum(now, -time);
  if (d < 60) {
    return QStringLiteral("just now");
  }
  if (d < 3600) {
    return QString::number(d / 60) + QStringLiteral("m ago");
  }
  if (d < 86400) {
    return QString::number(d / 3600) + QStringLiteral("h ago");
  }
  return QString::number(d / 86400) + QStringLiteral("d ago");
}

}  // namespace vellacort::app::Ago
