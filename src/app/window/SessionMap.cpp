/*
 * Copies the model's sessions out of a variant into nested maps that QML can index.
 */
#include "app/window/SessionMap.hpp"

#include "app/core/AppModel.hpp"

namespace vellacort::app {

QVariantMap SessionMap::of(const QVariant& sessions) {
  QVariantMap out;
  if (!sessions.canConvert<AppModel::Sessions>()) {
    return out;
  }
  const auto map = sessions.value<AppModel::Sessions>();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    QVariantMap entry{{QStringLiteral("signedInAt"), it->signedInAt}};
    // With no known end the key is left out, which is what QML reads as undefined.
    if (it->expiresBy) {
      entry.insert(QStringLiteral("expiresBy"), static_cast<qlonglong>(*it->expiresBy));
    }
    out.insert(it.key(), entry);
  }
  return out;
}

}  // namespace vellacort::app
