#include "app/window/Times.hpp"

#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <optional>

#include "app/core/Ago.hpp"
#include "app/core/Countdown.hpp"
#include "app/core/Freshness.hpp"

namespace vellacort::app {
namespace {

// QML numbers are doubles; epoch seconds fit them exactly.
std::int64_t whole(double seconds) { return static_cast<std::int64_t>(std::trunc(seconds)); }

}  // namespace

double Times::now() { return static_cast<double>(QDateTime::currentSecsSinceEpoch()); }

QString Times::countdown(double expiresAt, double now) {
  return QString::fromStdString(Countdown::to(whole(expiresAt), whole(now)));
}

QString Times::ago(double time, double now) { return QString::fromStdString(Ago::of(whole(time), whole(now))); }

QString Times::freshness(double signedInAt, const QVariant& expiresBy, double now) {
  std::optional<std::int64_t> end;
  if (expiresBy.isValid() && !expiresBy.isNull()) {
    end = whole(expiresBy.toDouble());
  }
  return QString::fromStdString(Freshness::line(whole(signedInAt), end, whole(now)));
}

}  // namespace vellacort::app
