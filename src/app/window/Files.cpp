/*
 * Tests paths for the panes with QFileInfo and keeps no state of its own.
 */
#include "app/window/Files.hpp"

#include <QFileInfo>

namespace vellacort::app {

bool Files::runnable(const QString& path) {
  const QFileInfo file(path);
  // Folders can carry the execute permission too, hence isFile.
  return file.isFile() && file.isExecutable();
}

bool Files::exists(const QString& path) { return path.startsWith(QStringLiteral(":/")) && QFileInfo::exists(path); }

}  // namespace vellacort::app
