/*
 * Replaces what the system clipboard holds with one plain string, through the running
 * QGuiApplication.
 */
#include "app/window/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vellacort::app {

void Clipboard::copy(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace vellacort::app
