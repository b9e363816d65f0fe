#include "app/core/Freshness.hpp"

#include "app/core/Ago.hpp"
#include "kit/SaturatingSum.hpp"

namespace vellacort::app::Freshness {
namespace {

// " · ": a space, the middle dot U+00B7 and a space.
const QString kSeparator = QStringLiteral(" \u00b7 ");

QString suffix(std::optional<std::int64_t> expiresBy, std::int64_t now) {
  if (!expiresBy) {
    return kSeparator + QStringLiteral("no end date");
  }
  // The end comes from the service and may be any whole number; the clock's
  // now never is the most negative one.
  const std::int64_t left = kit::saturatingSum(*expiresBy, -now);
  if (left <= 0) {
    return kSeparator + QStringLiteral("cookies expired");
  }
  QString when;
  if (left < 60) {
    when = QStringLiteral("1m");
  } else if (left < 3600) {
    when = QString::number(left / 60) + QStringLiteral("m");
  } else if (left < 86400) {
    when = QString::number(left / 3600) + QStringLiteral("h");
  } else {
    when = QString::number(left / 86400) + QStringLiteral("d");
  }
  return kSeparator + QStringLiteral("ends in ") + when;
}

}  // namespace

QString line(std::int64_t signedInAt, std::optional<std::int64_t> expiresBy, std::int64_t now) {
  return QStringLiteral("signed in ") + Ago::of(signedInAt, now) + suffix(expiresBy, now);
}

}  // namespace vellacort::app::Freshness
