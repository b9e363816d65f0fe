/*
 * Serves the panes through static calls that keep no state: clipboard, file checks, and the
 * model's sessions turned into plain maps.
 */
#include "app/window/Desk.hpp"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

#include "app/core/AppModel.hpp"

namespace vellacort::app {

void Desk::copy(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

bool Desk::runnable(const QString& path) {
  const QFileInfo file(path);
  return file.isFile() && file.isExecutable();
}

// A path on disk gives false even when the file is there.
bool Desk::exists(const QString& path) { return path.startsWith(QStringLiteral(":/")) && QFileInfo::exists(path); }

QVariantMap Desk::sessions(const QVariant& sessions) {
  QVariantMap out;
  if (!sessions.canConvert<AppModel::Sessions>()) {
    return out;
  }
  const auto map = sessions.value<AppModel::Sessions>();
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    QVariantMap entry{{QStringLiteral("signedInAt"), it->signedInAt}};
    // The key is left out when there is no end, which QML reads as undefined; a 0 would look like
    // a real time.
    if (it->expiresBy) {
      entry.insert(QStringLiteral("expiresBy"), static_cast<qlonglong>(*it->expiresBy));
    }
    out.insert(it.key(), entry);
  }
  return out;
}

}  // namespace vellacort::app
